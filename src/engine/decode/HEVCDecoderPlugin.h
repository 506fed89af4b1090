#pragma once

#include "engine/decode/CodecHook.h"

#include <libheif/heif.h>

// libheif hands each HEVC-coded image of a HEIC file (primary image, grid
// tiles, alpha) to a decoder plugin. Its own libde265 plugin returns
// whatever libde265 produced, even a picture whose slice data ran out
// halfway (the rest stays unpainted) and that libde265 itself marked as
// faulty. This one decodes through libde265 too, but refuses such pictures.
namespace tessvane::HEVCDecoderPlugin {

// Makes this plugin the HEVC decoder of one context, ahead of libheif's own.
heif_error registerWith(heif_context* context);

// libheif's plugin interface carries nothing of the caller, so the caller's
// hook reaches the plugin through the thread: while a scope lives, every
// image the plugin decodes on that same thread (all of them when libheif
// runs no threads of its own) fails before and between its coded units once
// the hook has ended the call. Images decoded on libheif's own threads do
// not see it.
class HookScope {
public:
    explicit HookScope(CodecHook& hook);
    ~HookScope();
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    CodecHook* m_previous;
};

}  // namespace tessvane::HEVCDecoderPlugin
