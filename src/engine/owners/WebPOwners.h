#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

// Owners for libwebp's encoder structures and libwebpmux's handles. The
// structures live in place (libwebp initialises them where they are), so
// they are wrapped in classes rather than unique_ptr.
namespace tessvane::webp {

// A WebPPicture that frees its pixels however the encode ends.
class Picture {
public:
    // Zeroed first, so that freeing is safe even when the library refused
    // to initialise it (a version mismatch).
    Picture() : m_initialised(WebPPictureInit(&m_picture) != 0) {}
    ~Picture() { WebPPictureFree(&m_picture); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool initialised() const { return m_initialised; }
    WebPPicture* get() { return &m_picture; }

private:
    WebPPicture m_picture{};
    bool m_initialised;
};

class MemoryWriter {
public:
    MemoryWriter() { WebPMemoryWriterInit(&m_writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&m_writer); }
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;
    WebPMemoryWriter* get() { return &m_writer; }

private:
    WebPMemoryWriter m_writer;
};

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// Bytes that libwebpmux allocated for us.
class Data {
public:
    Data() { WebPDataInit(&m_data); }
    ~Data() { WebPDataClear(&m_data); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    WebPData* get() { return &m_data; }

private:
    WebPData m_data;
};

}  // namespace tessvane::webp
