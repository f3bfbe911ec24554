/*
 * Finds a cause the user can act on when zanthectl is refused something. A Concern holds what the
 * failed call depended on, and the concern_of functions fill in its device and stream. fault_of
 * then probes the overlay table first and the concern's parts after it, and returns the first
 * fault as text, or an empty string when it finds none. The probes run after the refusal, so they
 * describe the state at that moment, not during the call.
 */
#include "diagnosis.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "commands.hpp"
#include "shown_text.hpp"

namespace zanthectl {

namespace {

// "mode 0644, owner uid 0" of a file, or empty when it cannot be read.
std::string mode_words(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return "";
    }
    char words[64];
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits:
    // 0100644 is shown as 0644.
    std::snprintf(words, sizeof words, " (mode %04o, owner uid %u)",
                  static_cast<unsigned>(status.st_mode & 07777),
                  static_cast<unsigned>(status.st_uid));
    return words;
}

}  // namespace

// Existence is tested first, so that a missing table and one this user may not open get different
// advice.
std::string table_fault() {
    if (access(kTablePath, F_OK) != 0) {
        return std::string("no overlay table: \"") + kTablePath +
               "\" does not exist (\"zanthectl init\" makes one)";
    }
    if (overlay_table_exists() == 0) {
        return std::string("the overlay table \"") + kTablePath +
               "\" cannot be opened for writing by this user" + mode_words(kTablePath);
    }
    return "";
}

namespace {

std::string stream_fault(int32_t stream) {
    const std::string number = std::to_string(stream);
    const std::string path = "/dev/shm/ovl_strm_" + number;
    if (access(path.c_str(), F_OK) != 0) {
        return "no stream table for stream " + number + "; \"zanthectl stream add " + number +
               "\" makes one";
    }
    // The file was found just above, so a failure here is put down to access, and the mode and
    // owner are shown to explain it.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        return "the stream table \"" + path + "\" is not writable by this user" + mode_words(path);
    }
    return "";
}

// Looks at the first 16 bytes only, so damage further into the file is not found here.
std::string picture_fault(const std::string &path) {
    const std::string quoted = "\"" + printable(path, 200) + "\"";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        return "cannot read the picture " + quoted + ": " + std::strerror(error);
    }
    uint8_t header[16] = {};
    file.read(reinterpret_cast<char *>(header), sizeof header);
    // The count is checked first: a 10-byte file is refused without its half-filled header being
    // judged.
    if (file.gcount() != sizeof header || !ovl_valid_header(header)) {
        return quoted + " is no overlay image file (png2ovl makes one from a PNG)";
    }
    return "";
}

std::string font_size_fault(int32_t size) {
    overlay_caps caps{};
    overlay_get_caps(&caps);
    // Both limits are themselves allowed sizes.
    if (size >= caps.min_font_size && size <= caps.max_font_size) {
        return "";
    }
    return "font size " + std::to_string(size) + " is outside this camera's " +
           std::to_string(caps.min_font_size) + ".." + std::to_string(caps.max_font_size) +
           " (\"zanthectl caps\" tells its limits)";
}

}  // namespace

// An overlay on the source concerns its channel's device and its stream number is ignored. With
// neither that nor a stream of 0 or more, the concern stays empty and fault_of checks the table
// alone.
Concern concern_of(uint32_t channel, int32_t stream, uint32_t on_source) {
    Concern concern;
    if (on_source != 0) {
        concern.device = channel;
    } else if (stream >= 0) {
        concern.stream = stream;
    }
    return concern;
}

Concern concern_of(const overlay_entry &entry) {
    Concern concern = concern_of(entry.channel, entry.stream, entry.on_source);
    // A positive kernel_id adds the device to whatever is already set, so such an entry can have
    // both its device and its stream checked.
    if (entry.kernel_id > 0) {
        concern.device = entry.channel;
    }
    return concern;
}

std::string device_fault(uint32_t channel) {
    if (overlay_get_channel_fd(channel) >= 0) {
        return "";
    }
    return "no camera device for channel " + std::to_string(channel) +
           ": its device node cannot be opened (on the simulated camera, run zanthectl with "
           "LD_PRELOAD=/path/to/libcamsim.so)";
}

// Each check runs only while no fault has been found, so the order decides which cause is told.
// The optional parts are tested for being set, not for their value, so channel 0 and stream 0 are
// checked too.
std::string fault_of(const Concern &concern) {
    std::string fault = table_fault();
    if (fault.empty() && concern.device) {
        fault = device_fault(*concern.device);
    }
    if (fault.empty() && concern.stream) {
        fault = stream_fault(*concern.stream);
    }
    if (fault.empty() && !concern.path.empty()) {
        fault = picture_fault(concern.path);
    }
    if (fault.empty() && concern.font_size) {
        fault = font_size_fault(*concern.font_size);
    }
    return fault;
}

// Prints the library's code first and then, if a cause is found, a second line with it. The exit
// code is kExitRefused either way.
int refused(const std::string &call, int code, const Concern &concern) {
    const int exit_code = refused(call, code);
    const std::string fault = fault_of(concern);
    return fault.empty() ? exit_code : failed(fault);
}

int explain(CopyResult result) {
    switch (result) {
        case CopyResult::kNoTable: {
            const std::string fault = table_fault();
            // The table is probed anew here and may have appeared since the copy failed, hence the
            // plain fallback text.
            return failed(fault.empty() ? "no overlay table" : fault);
        }
        case CopyResult::kNotMapped:
            return failed(std::string("cannot map \"") + kTablePath + "\"");
        case CopyResult::kLockTimeout:
            return failed("the table lock was not free within 2 s; nothing read");
        // These values are listed instead of using a default, so a compiler can warn when a new
        // CopyResult is not handled.
        case CopyResult::kDone:
        case CopyResult::kLockError:
            break;
    }
    return failed("cannot take the table lock");
}

}  // namespace zanthectl
