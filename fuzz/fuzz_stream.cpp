// Read, seek and tell sequences from the input, run on the memory file and on
// the stdio file over the same bytes, each checked against a plain model of a
// file whose position stays inside 0..length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "module/file_stream.h"
#include "fuzz/file_callbacks_stdio.h"

namespace {

struct OpReader {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    uint8_t u8() { return at < end ? *at++ : 0; }
    int32_t i32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t{u8()} << (8 * i);
        int32_t result;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }
};

struct Model {
    const uint8_t* data;
    int64_t length;
    int64_t position;
};

// Counts worth trying: small ones, ones around the end, and the extremes.
int32_t pick_count(OpReader& ops, const Model& model)
{
    switch (ops.u8() % 4) {
    case 0: return ops.u8();
    case 1: return static_cast<int32_t>(model.length - model.position) + static_cast<int8_t>(ops.u8());
    default: return ops.i32();
    }
}

[[noreturn]] void fail() { std::abort(); }

void check_read(ModuleStream* stream, Model& model, int32_t count)
{
    int64_t expected = count <= 0 ? 0 : std::min<int64_t>(count, model.length - model.position);
    // Exactly the room the read may use, so one byte more is an overflow.
    auto* destination = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(expected)));
    int32_t got = stream_read(destination, count, stream);
    if (got != expected ||
        (got > 0 && std::memcmp(destination, model.data + model.position, got) != 0))
        fail();
    std::free(destination);
    model.position += got;
}

void check_seek(ModuleStream* stream, Model& model, int32_t offset, uint8_t origin)
{
    stream_seek(stream, offset, origin);
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = model.position + offset; break;
    case 2: target = model.length + offset; break;
    default: target = model.position; break;
    }
    model.position = std::clamp<int64_t>(target, 0, model.length);
}

void run_ops(ModuleStream* stream, Model model, OpReader ops)
{
    if (!stream)
        fail();
    while (ops.more()) {
        switch (ops.u8() % 5) {
        case 0: check_read(stream, model, pick_count(ops, model)); break;
        case 1: {
            int32_t offset = ops.u8() & 1 ? ops.i32() : static_cast<int8_t>(ops.u8());
            check_seek(stream, model, offset, ops.u8() % 5);
            break;
        }
        case 2:
            if (stream_tell(stream) != model.position)
                fail();
            break;
        case 3: check_read(stream, model, ops.u8() % 17); break;
        case 4:
            if (stream_read(nullptr, 1, nullptr) != 0 || stream_tell(nullptr) != 0)
                fail();
            stream_seek(nullptr, ops.i32(), 0);
            break;
        }
    }
    if (stream_tell(stream) != model.position)
        fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first two bytes split the rest into the operations and the file.
    if (size < 2)
        return 0;
    size_t rest = size - 2;
    size_t file_length = (size_t{data[0]} | size_t{data[1]} << 8) % (rest + 1);
    const uint8_t* ops_begin = data + 2;
    const uint8_t* file_bytes = data + 2 + (rest - file_length);
    OpReader ops{ops_begin, file_bytes};
    // The file's bytes in a block of their own, so a read past them is caught.
    uint8_t* file = static_cast<uint8_t*>(std::malloc(file_length ? file_length : 1));
    std::memcpy(file, file_bytes, file_length);
    Model model{file, static_cast<int64_t>(file_length), 0};

    register_fuzz_image_callbacks();
    FuzzImage image{file, file_length};
    ModuleStream* memory_stream = stream_open(&image);
    run_ops(memory_stream, model, ops);
    stream_close(memory_stream);

    const char* path = write_fuzz_file(file, file_length);
    if (path && register_stdio_callbacks()) {
        ModuleStream* stdio_stream = stream_open(path);
        run_ops(stdio_stream, model, ops);
        stream_close(stdio_stream);
    }
    std::free(file);
    return 0;
}
