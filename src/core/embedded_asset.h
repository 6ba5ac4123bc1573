#pragma once

#include <cstddef>

namespace velko {

// One file of the page build, stored as a Brotli stream by the build-time packer.
struct EmbeddedAsset {
    const char* path; // URL path, always starting with "/"
    const char* contentType;
    const unsigned char* data; // Brotli stream
    std::size_t compressedSize;
    std::size_t size; // bytes after decompression
};

struct EmbeddedBlob {
    const unsigned char* data;
    std::size_t size;
};

} // namespace velko
