#pragma once

#include <lcms2.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Owners for lcms2 handles, and the few helpers the decoders and ColorProfile
// share. Every operation works in a context of its own: lcms2 keeps error
// handlers and plugins per context, so engine threads never share mutable
// colour-management state.
namespace tessvane::lcms {

struct ContextDeleter {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileDeleter {
    void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(cmsHTRANSFORM transform) const { cmsDeleteTransform(transform); }
};
struct ToneCurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct MluDeleter {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;
using ToneCurve = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;
using Mlu = std::unique_ptr<cmsMLU, MluDeleter>;

inline void discardLcmsError(cmsContext, cmsUInt32Number, const char*) {
    // Damaged profiles are ordinary input; failure is reported by the null
    // handle each call returns, so the text has nowhere useful to go.
}

// A fresh context whose errors are not printed. Profiles and transforms made
// in it must be released before it: declare the Context first so that it
// goes last.
inline Context makeContext() {
    Context context(cmsCreateContext(nullptr, nullptr));
    if (context) cmsSetLogErrorHandlerTHR(context.get(), discardLcmsError);
    return context;
}

inline Profile openProfile(cmsContext context, const void* data, std::size_t size) {
    if (data == nullptr || size == 0 || size > std::numeric_limits<cmsUInt32Number>::max()) return nullptr;
    return Profile(cmsOpenProfileFromMemTHR(context, data, static_cast<cmsUInt32Number>(size)));
}

inline Profile openProfile(cmsContext context, const std::vector<std::uint8_t>& bytes) {
    return openProfile(context, bytes.data(), bytes.size());
}

inline Profile makeSRGBProfile(cmsContext context) { return Profile(cmsCreate_sRGBProfileTHR(context)); }

inline Transform makeTransform(cmsContext context, cmsHPROFILE input, cmsUInt32Number inputFormat,
                               cmsHPROFILE output, cmsUInt32Number outputFormat, cmsUInt32Number intent,
                               cmsUInt32Number flags) {
    return Transform(cmsCreateTransformTHR(context, input, inputFormat, output, outputFormat, intent, flags));
}

// The profile serialised as ICC bytes, or nothing if lcms2 cannot write it.
inline std::optional<std::vector<std::uint8_t>> saveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace tessvane::lcms
