#include "font_source.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace glyphcast {
namespace {

struct PatternDeleter {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

struct FontSetDeleter {
    void operator()(FcFontSet *set) const { FcFontSetDestroy(set); }
};
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

struct ConfigDeleter {
    void operator()(FcConfig *config) const { FcConfigDestroy(config); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Characters remembered at most; beyond, answers are looked up again.
constexpr size_t kMaxRememberedCodes = 4096;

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

struct Font {
    std::string path;
    int32_t face_index = 0;
    std::vector<uint8_t> bytes;
};

// The characters of a font: fontconfig's coverage copied into plain pages
// of 256 code points, sorted by their first code point.
class Coverage {
  public:
    explicit Coverage(const FcCharSet *charset) {
        if (charset == nullptr) {
            return;
        }
        Page page;
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(charset, page.bits, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(charset, page.bits, &next)) {
            page.base = base;
            pages_.push_back(page);
        }
    }

    bool has(char32_t code) const {
        const char32_t base = code & ~char32_t(0xff);
        const auto page = std::lower_bound(
            pages_.begin(), pages_.end(), base,
            [](const Page &candidate, char32_t wanted) { return candidate.base < wanted; });
        if (page == pages_.end() || page->base != base) {
            return false;
        }
        const uint32_t low = code & 0xff;
        return (page->bits[low / 32] >> (low % 32) & 1) != 0;
    }

  private:
    struct Page {
        FcChar32 base = 0;
        FcChar32 bits[FC_CHARSET_MAP_SIZE] = {};
    };
    std::vector<Page> pages_;
};

// A font file fontconfig offers, with the characters it has.
struct Candidate {
    std::string path;
    int32_t face_index = 0;
    Coverage coverage;
};

// Never destroyed: the glyph store's faces, in use at exit, still point into
// the fonts' bytes.
class FontRegistry {
  public:
    static FontRegistry &instance() {
        static FontRegistry *const registry = new FontRegistry;
        return *registry;
    }

    FontData data(FontId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id >= fonts_.size()) {
            return {};
        }
        const Font &font = *fonts_[id];
        return {font.bytes.data(), font.bytes.size(), font.face_index};
    }

    FontId font_for(char32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto known = answers_.find(code);
        if (known != answers_.end()) {
            return known->second;
        }
        const FontId id = look_up(code);
        if (answers_.size() >= kMaxRememberedCodes) {
            answers_.clear();
        }
        answers_.emplace(code, id);
        return id;
    }

  private:
    // fontconfig is asked once and released before the registry is used:
    // its objects hold their parts through offsets, which leak checkers
    // cannot follow, so none of them outlives the lookup.
    FontRegistry() {
        try {
            collect_candidates();
        } catch (...) {
            candidates_.clear();
        }
        if (!candidates_.empty()) {
            add_font(candidates_.front());
        }
    }

    void collect_candidates() {
        const ConfigPtr config(FcInitLoadConfigAndFonts());
        if (!config) {
            return;
        }
        const PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(kDefaultFamily)));
        if (!pattern || !FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern)) {
            return;
        }
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // Best match first, then every font in fontconfig's order of
        // preference for the family; only fonts that add characters.
        const FontSetPtr sorted(FcFontSort(config.get(), pattern.get(), FcTrue, nullptr, &result));
        if (!sorted) {
            return;
        }
        for (int i = 0; i < sorted->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            int index = 0;
            if (FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) {
                index = 0;
            }
            FcCharSet *charset = nullptr;
            FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset);
            candidates_.push_back(
                Candidate{reinterpret_cast<const char *>(file), index, Coverage(charset)});
        }
    }

    // The caller holds mutex_.
    FontId look_up(char32_t code) {
        if (fonts_.empty() || candidates_.empty() || candidates_.front().coverage.has(code)) {
            return kPrimaryFont;
        }
        for (const Candidate &candidate : candidates_) {
            if (!candidate.coverage.has(code)) {
                continue;
            }
            for (size_t id = 0; id < fonts_.size(); ++id) {
                if (fonts_[id]->path == candidate.path &&
                    fonts_[id]->face_index == candidate.face_index) {
                    return FontId(id);
                }
            }
            const int added = add_font(candidate);
            return added > 0 ? FontId(added) : kPrimaryFont;
        }
        return kPrimaryFont;
    }

    // Reads a font; its id, or -1 when it cannot be read or no room is left.
    int add_font(const Candidate &candidate) {
        if (fonts_.size() >= kMaxFonts) {
            return -1;
        }
        try {
            auto font = std::make_unique<Font>();
            font->path = candidate.path;
            font->face_index = candidate.face_index;
            font->bytes = read_file(candidate.path);
            if (font->bytes.empty()) {
                return -1;
            }
            fonts_.push_back(std::move(font));
        } catch (...) {
            return -1;
        }
        return int(fonts_.size() - 1);
    }

    std::mutex mutex_;
    std::vector<Candidate> candidates_;
    // Fonts are never removed, so their bytes stay where faces point.
    std::vector<std::unique_ptr<Font>> fonts_;
    std::unordered_map<char32_t, FontId> answers_;
};

}  // namespace

FontData shared_font() {
    return FontRegistry::instance().data(kPrimaryFont);
}

FontData font_data(FontId id) {
    return FontRegistry::instance().data(id);
}

FontId font_for(char32_t code) {
    return FontRegistry::instance().font_for(code);
}

}  // namespace glyphcast
