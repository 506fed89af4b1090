// The local API's request reader on arbitrary bytes, fed in chunks whose
// sizes come from the input too: every outcome is one of the four, and a
// request it accepts respects its own limits.

#include "app/core/LocalAPIRequestReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessvane::LocalAPIRequestReader;
    if (size == 0) return 0;
    // The first byte chooses the chunk size, as a slow or bursty client would.
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    LocalAPIRequestReader reader;
    auto outcome = LocalAPIRequestReader::Outcome::needMore;
    for (std::size_t at = 0; at < bytes.size() && outcome == LocalAPIRequestReader::Outcome::needMore; at += chunk) {
        outcome = reader.feed(bytes.substr(at, chunk));
    }
    if (outcome == LocalAPIRequestReader::Outcome::needMore) outcome = reader.finish();
    if (outcome == LocalAPIRequestReader::Outcome::request) {
        const tessvane::LocalAPIRequest request = reader.takeRequest();
        if (static_cast<std::int64_t>(request.body.size()) > LocalAPIRequestReader::kMaxBodyBytes) std::abort();
        if (request.method.empty() || request.path.size() > LocalAPIRequestReader::kMaxHeaderBytes) std::abort();
    }
    return 0;
}
