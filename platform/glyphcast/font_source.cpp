#include "font_source.hpp"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glyphcast {
namespace {

struct PatternDeleter {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

std::string find_font_file() {
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return {};
    }
    std::string path;
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(kDefaultFamily)));
    if (pattern && FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) {
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        PatternPtr match(FcFontMatch(config, pattern.get(), &result));
        FcChar8 *file = nullptr;
        if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch) {
            path = reinterpret_cast<const char *>(file);
        }
    }
    FcConfigDestroy(config);
    return path;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> data;
    if (path.empty()) {
        return data;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        return data;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        data.insert(data.end(), chunk, chunk + got);
    }
    return data;
}

}  // namespace

FontData shared_font() {
    // Never freed: faces of contexts alive at exit still point into it.
    static std::vector<uint8_t> *font = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            font = new std::vector<uint8_t>(read_file(find_font_file()));
        } catch (...) {
            font = nullptr;
        }
    });
    if (font == nullptr) {
        return {};
    }
    return {font->data(), font->size()};
}

}  // namespace glyphcast
