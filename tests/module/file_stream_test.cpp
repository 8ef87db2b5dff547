/*
 * Exercises the in-memory file and the replaceable callback table that module streams read
 * through. The fixture opens twenty known bytes, so reads and seeks are checked by value as well
 * as by position. The later tests swap the callback table and drive the stream wrapper on top of
 * it. That table is global and keeps whatever the last registration left, so a stream test
 * registers the callbacks it needs before it opens or reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "module/file_stream.h"
#include "module_test_support.h"

namespace {

// 20 bytes 0..19: a read shows by its values exactly where it came from.
class MemoryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 20; ++i)
            bytes[i] = static_cast<uint8_t>(i);
        handle = open_memory_file(bytes, 20);
        ASSERT_NE(handle, nullptr);
        // 0xEE lies outside 0..19, so a destination byte that was not written can be told from a
        // copied one.
        std::memset(destination, 0xEE, sizeof destination);
    }
    void TearDown() override { mem_close(handle); }

    uint8_t bytes[20];
    uint8_t destination[32];
    void* handle = nullptr;
};

TEST_F(MemoryFileTest, ReadPastTheEndCopiesWhatIsLeft)
{
    // From position 16 only bytes 16 to 19 are left, so the request for 10 is cut to 4.
    mem_seek(handle, 16, 0);
    EXPECT_EQ(mem_read(destination, 10, handle), 4);
    EXPECT_EQ(mem_tell(handle), 20);
    EXPECT_EQ(destination[0], 16);
    EXPECT_EQ(destination[3], 19);
    EXPECT_EQ(destination[4], 0xEE) << "bytes beyond the copied ones stay as they were";

    // At the end a further read returns 0 and does not move the position.
    EXPECT_EQ(mem_read(destination, 1, handle), 0);
    EXPECT_EQ(mem_tell(handle), 20);
}

TEST_F(MemoryFileTest, ReadOfExactlyWhatIsLeft)
{
    // 20 - 12 = 8, the boundary where the request is met in full and the position lands on the
    // end.
    mem_seek(handle, 12, 0);
    EXPECT_EQ(mem_read(destination, 8, handle), 8);
    EXPECT_EQ(destination[7], 19);
    EXPECT_EQ(mem_tell(handle), 20);
}

TEST_F(MemoryFileTest, NegativeOrZeroCountReadsNothing)
{
    // Starting at 5 rather than 0 lets a negative count that moved the position back, to 2 here,
    // show up in the tell.
    mem_seek(handle, 5, 0);
    EXPECT_EQ(mem_read(destination, -3, handle), 0);
    EXPECT_EQ(mem_read(destination, 0, handle), 0);
    EXPECT_EQ(mem_tell(handle), 5);
    EXPECT_EQ(destination[0], 0xEE);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end; the expected
// position is held within 0..20.
struct SeekCase {
    int32_t start;
    int32_t offset;
    uint8_t origin;
    int32_t expected;
};

TEST_F(MemoryFileTest, SeekStaysInsideTheData)
{
    const SeekCase cases[] = {
        {3, 7, 0, 7},
        {3, 4, 1, 7},
        {3, 0, 2, 20},
        {3, -17, 2, 3},             // 17 bytes before the end
        {3, 100, 1, 20},            // past the end stops at the end
        {3, 25, 0, 20},
        {3, 5, 3, 3},               // unknown origin leaves the position
        {3, 5, 255, 3},
        {3, -1, 0, 0},              // before the start stops at the start
        {3, -4, 1, 0},
        {3, -21, 2, 0},
        {10, INT32_MAX, 1, 20},     // no wrap-around of the position
        {10, INT32_MIN, 1, 0},
        {10, INT32_MIN, 2, 0},
    };
    for (const SeekCase& c : cases) {
        // The cases share one handle, so an absolute seek first puts it at the case's own start.
        mem_seek(handle, c.start, 0);
        mem_seek(handle, c.offset, c.origin);
        EXPECT_EQ(mem_tell(handle), c.expected)
            << "from " << c.start << " offset " << c.offset << " origin " << int{c.origin};
    }
}

TEST_F(MemoryFileTest, ReadAfterSeekBeforeTheStartReadsTheFirstByte)
{
    // The position stops at 0, so the read must deliver bytes 0 and 1 and nothing from in front of
    // the array.
    mem_seek(handle, -50, 0);
    EXPECT_EQ(mem_read(destination, 2, handle), 2);
    EXPECT_EQ(destination[0], 0);
    EXPECT_EQ(destination[1], 1);
}

TEST(MemoryFile, OpenServesTheBuiltInModuleWhateverTheSource)
{
    // The address of an unrelated int serves as the source: the handle must describe the built-in
    // module all the same.
    int other = 0;
    void* handle = mem_open(&other);
    ASSERT_NE(handle, nullptr);
    const auto* file = static_cast<const MemoryFile*>(handle);
    EXPECT_EQ(file->data, builtin_module);
    EXPECT_EQ(file->length, static_cast<int32_t>(builtin_module_size));
    EXPECT_EQ(file->position, 0);
    mem_close(handle);
}

int opened = 0;
// Hands the source back as the handle, so a null source acts as a failed open that is still
// counted.
void* count_open(const void* source)
{
    ++opened;
    return source ? const_cast<void*>(source) : nullptr;
}
void ignore_close(void*) {}

TEST(FileCallbacks, RegistrationIsAllOrNothing)
{
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    EXPECT_TRUE(file_callbacks_registered());

    // One null entry is enough to clear all five, including those the full registration above had
    // set.
    set_file_callbacks(mem_open, mem_close, mem_read, nullptr, mem_tell);
    EXPECT_FALSE(file_callbacks_registered());
    EXPECT_EQ(file_callbacks.open, nullptr);
    EXPECT_EQ(file_callbacks.close, nullptr);
    EXPECT_EQ(file_callbacks.read, nullptr);
    EXPECT_EQ(file_callbacks.seek, nullptr);
    EXPECT_EQ(file_callbacks.tell, nullptr);

    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    EXPECT_EQ(file_callbacks.read, mem_read);
    EXPECT_EQ(file_callbacks.tell, mem_tell);
}

TEST(ModuleStream, NullStreamDoesNothing)
{
    // With callbacks registered, the zero results below come from the null stream and not from an
    // empty table.
    register_test_image_callbacks();
    uint8_t byte = 0xEE;
    EXPECT_EQ(stream_read(&byte, 1, nullptr), 0);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(stream_tell(nullptr), 0);
    stream_seek(nullptr, 4, 0);
    stream_close(nullptr);
}

TEST(ModuleStream, OpenFailsCleanly)
{
    set_file_callbacks(count_open, ignore_close, mem_read, mem_seek, mem_tell);
    opened = 0;
    EXPECT_EQ(stream_open(nullptr), nullptr);
    // The count shows that the open callback was reached and that its null came back as a null
    // stream.
    EXPECT_EQ(opened, 1);

    set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<uint8_t> image = {1, 2, 3};
    EXPECT_EQ(stream_open(&image), nullptr) << "no stream without a registration";
}

TEST(ModuleStream, PassesThroughToTheCallbacks)
{
    std::vector<uint8_t> image = {10, 11, 12, 13, 14};
    register_test_image_callbacks();
    ModuleStream* stream = stream_open(&image);
    ASSERT_NE(stream, nullptr);
    // Two before the end of 5 bytes is position 3, so the read of 4 below gets only bytes 3 and 4.
    stream_seek(stream, -2, 2);
    EXPECT_EQ(stream_tell(stream), 3);
    uint8_t got[4] = {};
    EXPECT_EQ(stream_read(got, 4, stream), 2);
    EXPECT_EQ(got[0], 13);
    EXPECT_EQ(got[1], 14);
    stream_close(stream);
}

}  // namespace
