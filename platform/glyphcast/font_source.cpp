#include "font_source.hpp"

#include <fontconfig/fontconfig.h>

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

// A font file fontconfig offers, with the characters it has.
struct Candidate {
    std::string path;
    int32_t face_index = 0;
    FcCharSet *charset = nullptr;  // owned by the sorted set
};

// Never destroyed: faces of contexts alive at exit still point into the
// fonts' bytes.
class FontRegistry {
  public:
    static FontRegistry &instance() {
        static FontRegistry *const registry = new FontRegistry;
        // fontconfig's objects hold their parts through offsets, which leak
        // checkers cannot follow: they are released at exit, the fonts stay.
        static const struct Release {
            FontRegistry *registry;
            ~Release() { registry->release_fontconfig(); }
        } release{registry};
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

    // Fallbacks already read stay; no new ones are looked for.
    void release_fontconfig() {
        std::lock_guard<std::mutex> lock(mutex_);
        candidates_.clear();
        sorted_.reset();
        config_.reset();
    }

  private:
    FontRegistry() {
        config_.reset(FcInitLoadConfigAndFonts());
        if (!config_) {
            return;
        }
        PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(kDefaultFamily)));
        if (!pattern || !FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern)) {
            return;
        }
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // Best match first, then every font in fontconfig's order of
        // preference for the family; only fonts that add characters.
        sorted_.reset(FcFontSort(config_.get(), pattern.get(), FcTrue, nullptr, &result));
        if (!sorted_) {
            return;
        }
        for (int i = 0; i < sorted_->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(sorted_->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            Candidate candidate;
            candidate.path = reinterpret_cast<const char *>(file);
            int index = 0;
            if (FcPatternGetInteger(sorted_->fonts[i], FC_INDEX, 0, &index) == FcResultMatch) {
                candidate.face_index = index;
            }
            FcPatternGetCharSet(sorted_->fonts[i], FC_CHARSET, 0, &candidate.charset);
            candidates_.push_back(std::move(candidate));
        }
        if (!candidates_.empty()) {
            add_font(candidates_.front());
        }
    }

    // The caller holds mutex_.
    FontId look_up(char32_t code) {
        if (fonts_.empty() || candidates_.empty() || has_char(candidates_.front(), code)) {
            return kPrimaryFont;
        }
        for (const Candidate &candidate : candidates_) {
            if (!has_char(candidate, code)) {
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

    static bool has_char(const Candidate &candidate, char32_t code) {
        return candidate.charset != nullptr && FcCharSetHasChar(candidate.charset, code);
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
    ConfigPtr config_;
    FontSetPtr sorted_;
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
