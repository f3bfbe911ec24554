// The fonts of the process: found through fontconfig, each read once and
// shared read-only by the faces of every render context.  Font 0 is the best
// match for the default family; characters it lacks are drawn with fallback
// fonts that fontconfig ranks next for that family and that have them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphcast {

struct FontData {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    int32_t face_index = 0;  // face within a font collection file
};

// Family asked of fontconfig; its best match is font 0.
inline constexpr const char *kDefaultFamily = "DejaVu Sans";

// Number of a font of the process; 0 is the primary font.
using FontId = uint16_t;
inline constexpr FontId kPrimaryFont = 0;
// Fonts loaded at most (the primary and fallbacks), so a text of many
// scripts cannot make the process read every font of the machine.
inline constexpr size_t kMaxFonts = 8;

// The primary font's contents, or empty data when no font can be found or
// read.  Thread-safe; the lookup runs once per process.
FontData shared_font();

// Font `id` as font_for() handed it out; empty data for any other id.
FontData font_data(FontId id);

// A font that has `code`: the primary font when it has it (or when no
// installed font has it), otherwise the first fallback that has it, read on
// first need.  Answers are remembered per character.  Thread-safe.
FontId font_for(char32_t code);

}  // namespace glyphcast
