#pragma once

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

// Owners for libwebp's encoder structures, its incremental decoder, and
// libwebpmux's and libwebpdemux's handles. The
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

struct DemuxerDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using DemuxerPtr = std::unique_ptr<WebPDemuxer, DemuxerDeleter>;

struct IncrementalDecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
using IncrementalDecoderPtr = std::unique_ptr<WebPIDecoder, IncrementalDecoderDeleter>;

// The demuxer's iterators, released on every path.
class FrameIterator {
public:
    FrameIterator(const WebPDemuxer* demuxer, int frameNumber)
        : m_valid(WebPDemuxGetFrame(demuxer, frameNumber, &m_iterator) != 0) {}
    ~FrameIterator() {
        if (m_valid) WebPDemuxReleaseIterator(&m_iterator);
    }
    FrameIterator(const FrameIterator&) = delete;
    FrameIterator& operator=(const FrameIterator&) = delete;

    bool valid() const { return m_valid; }
    const WebPIterator& operator*() const { return m_iterator; }
    const WebPIterator* operator->() const { return &m_iterator; }

private:
    WebPIterator m_iterator{};
    bool m_valid;
};

class ChunkIterator {
public:
    ChunkIterator(const WebPDemuxer* demuxer, const char* fourcc)
        : m_valid(WebPDemuxGetChunk(demuxer, fourcc, 1, &m_iterator) != 0) {}
    ~ChunkIterator() {
        if (m_valid) WebPDemuxReleaseChunkIterator(&m_iterator);
    }
    ChunkIterator(const ChunkIterator&) = delete;
    ChunkIterator& operator=(const ChunkIterator&) = delete;

    bool valid() const { return m_valid; }
    const WebPData& data() const { return m_iterator.chunk; }

private:
    WebPChunkIterator m_iterator{};
    bool m_valid;
};

}  // namespace tessvane::webp
