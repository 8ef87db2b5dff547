// The checked-in data files, the arrays built into the program and what the
// generators make today must be the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <png.h>

#include "assets/assets.h"
#include "support/test_paths.h"
#include "tools/assets/asset_makers.h"

namespace {

Bytes read_data_file(const char* name)
{
    std::ifstream file(source_dir() / "assets" / "data" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes embedded(const uint8_t* data, size_t size) { return Bytes(data, data + size); }

struct DataFile {
    const char* name;
    Bytes (*make)();
    const uint8_t* data;
    const size_t* size;
};

const DataFile data_files[] = {
    {"logo_palette.pal", make_logo_palette, logo_palette, &logo_palette_size},
    {"logo_picture.raw", make_logo_picture, logo_picture, &logo_picture_size},
    {"scroll_text.txt", make_scroll_text, scroll_text, &scroll_text_size},
    {"builtin_module.xm", make_builtin_module, builtin_module, &builtin_module_size},
};

}  // namespace

TEST(AssetsNoDrift, GeneratorsReproduceTheCheckedInAndEmbeddedBytes)
{
    for (const DataFile& file : data_files) {
        Bytes made = file.make();
        Bytes checked_in = read_data_file(file.name);
        ASSERT_FALSE(checked_in.empty()) << file.name;
        EXPECT_TRUE(made == checked_in)
            << file.name << " differs from its generator: run kestrune-make-assets";
        EXPECT_TRUE(embedded(file.data, *file.size) == checked_in)
            << file.name << " is not what the build embedded";
        EXPECT_EQ(file.data[*file.size], 0) << "every embedded array ends in a zero";
    }
}

// The preview in docs/ is what a reader takes for the logo, so it must show the
// picture that is built in, every pixel through its palette entry.
TEST(AssetsNoDrift, LogoPreviewShowsTheBuiltInPicture)
{
    const std::string path = (source_dir() / "docs" / "logo.png").string();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << path;
    ASSERT_EQ(image.width, uint32_t(logo_width));
    ASSERT_EQ(image.height, uint32_t(logo_height));
    size_t differing = 0;
    for (size_t i = 0; i < logo_picture_size; ++i)
        for (int c = 0; c < 3; ++c)
            differing += rgb[3 * i + c] != logo_palette[24 + 4 * logo_picture[i] + c];
    EXPECT_EQ(differing, 0u) << "docs/logo.png is out of date: run kestrune-make-assets";
}
