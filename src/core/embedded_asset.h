#pragma once

#include <cstddef>

namespace velko {

// How the build-time packer stored a file. The files the first screen needs are
// kept as they are, so serving them costs no inflate and no copy on the shell's
// main thread while the page waits; the rest are Brotli streams.
enum class AssetStorage : unsigned char { Brotli, Raw };

// One file of the page build, as the build-time packer stored it.
struct EmbeddedAsset {
    const char* path; // URL path, always starting with "/"
    const char* contentType;
    const unsigned char* data; // the file's bytes, or its Brotli stream
    std::size_t storedSize;
    std::size_t size; // the file's own size
    AssetStorage storage = AssetStorage::Brotli;
};

struct EmbeddedBlob {
    const unsigned char* data;
    std::size_t size;
};

} // namespace velko
