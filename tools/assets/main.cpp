// kestrune-make-assets: writes every built-in data file and the logo preview.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>
#include <png.h>

#include "assets/assets.h"
#include "tools/assets/asset_makers.h"

namespace {

// One check after close covers all three steps: a failed open, a short write or a failed flush
// each leave the stream in a failed state. The close has to come first because it flushes what is
// still buffered.
bool write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "kestrune-make-assets: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// The rgb buffer must hold width x height x 3 bytes, top row first and without padding, since each
// row is handed to libpng straight out of it.
bool write_png(const std::filesystem::path& path, const Bytes& rgb, int width, int height)
{
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "kestrune-make-assets: cannot write %s\n", path.string().c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so the cleanup below serves a failed
    // setup and any later encoding error alike. Neither pointer is assigned after this line, so
    // both still hold their values after such a jump.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::fprintf(stderr, "kestrune-make-assets: cannot encode %s\n", path.string().c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // stdio may hold the end of the image until now, so a full disk can first show up in the
    // result of fclose.
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{
        "Writes the built-in assets of Kestrune: palette, picture, scroll text and module"};
    std::string data_dir = "assets/data";
    std::string preview_path = "docs/logo.png";
    app.add_option("-o,--data-dir", data_dir, "Directory for the data files")
        ->capture_default_str();
    app.add_option("-p,--preview", preview_path, "PNG preview of the picture (empty: none)")
        ->capture_default_str();
    bool report = false;
    app.add_flag("-r,--report", report,
                 "Print the sizes and the module's worst-case output levels");
    CLI11_PARSE(app, argc, argv);

    // A directory that already exists leaves the error clear, so repeated runs get past this
    // point.
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        std::fprintf(stderr, "kestrune-make-assets: cannot create %s: %s\n", data_dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    const std::filesystem::path dir = data_dir;
    Bytes palette = make_logo_palette();
    Bytes picture = make_logo_picture();
    Bytes text = make_scroll_text();
    Bytes module = make_builtin_module();
    // The chain stops at the first file that fails, and those after it are not written. The
    // preview is then skipped too and the exit code is 1, while the report is printed either way.
    bool ok = write_file(dir / "logo_palette.pal", palette) &&
              write_file(dir / "logo_picture.raw", picture) &&
              write_file(dir / "scroll_text.txt", text) &&
              write_file(dir / "builtin_module.xm", module);
    if (report) {
        ModuleLevels levels = measure_module_levels();
        std::printf("palette %zu bytes, picture %zu bytes, text %zu bytes, module %zu bytes\n",
                    palette.size(), picture.size(), text.size(), module.size());
        std::printf("module worst case: left %.0f, right %.0f (clips above 32767)\n",
                    levels.worst_left, levels.worst_right);
    }
    if (ok && !preview_path.empty())
        ok = write_png(preview_path, render_logo_preview(picture, palette), logo_width,
                       logo_height);
    return ok ? 0 : 1;
}
