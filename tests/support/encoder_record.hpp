// The record in which a stream's contexts name the kernel overlays they
// made, "/ovl_encoder_<channel>_<stream>", laid out here independent of the
// library's own definition: eight places, each of a process id, a word set
// while a creation request is in flight, sixteen kernel ids (negated while
// their destruction request is in flight) and the 408-byte payload of the
// creation, into which the driver writes the new kernel id (offset 380).  Header only, so that
// programs without the test framework (the kill test) share it too.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

struct EncoderRecordPlace {
    int32_t pid;
    uint32_t creating;
    int32_t ids[16];
    uint8_t creation[408];
};
struct EncoderRecord {
    EncoderRecordPlace places[8];
};
static_assert(sizeof(EncoderRecord) == 3840);

// The record of client calls in flight, "/ovl_clients": 32 places laid out
// as the encoder record's, a place per call.
struct ClientRecord {
    EncoderRecordPlace places[32];
};
static_assert(sizeof(ClientRecord) == 15360);

inline std::string encoder_record_name(uint32_t channel, uint32_t stream) {
    return "/ovl_encoder_" + std::to_string(channel) + "_" + std::to_string(stream);
}

struct EncoderRecordUnmap {
    void operator()(EncoderRecord *record) const { munmap(record, sizeof(EncoderRecord)); }
};
using MappedEncoderRecord = std::unique_ptr<EncoderRecord, EncoderRecordUnmap>;

// The record of `channel`/`stream` mapped for reading and writing; empty
// when there is none.
inline MappedEncoderRecord map_encoder_record(uint32_t channel, uint32_t stream) {
    const int fd = shm_open(encoder_record_name(channel, stream).c_str(), O_RDWR, 0);
    if (fd < 0) {
        return nullptr;
    }
    void *address = mmap(nullptr, sizeof(EncoderRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return MappedEncoderRecord(address == MAP_FAILED ? nullptr
                                                     : static_cast<EncoderRecord *>(address));
}

// A copy of the record of `channel`/`stream`; false when there is none or
// it is shorter than a record.
inline bool read_encoder_record(uint32_t channel, uint32_t stream, EncoderRecord *out) {
    const int fd = shm_open(encoder_record_name(channel, stream).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    const bool whole = pread(fd, out, sizeof *out, 0) == static_cast<ssize_t>(sizeof *out);
    close(fd);
    return whole;
}

// A copy of the client calls' record; false when there is none or it is
// shorter than a record.
inline bool read_client_record(ClientRecord *out) {
    const int fd = shm_open("/ovl_clients", O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    const bool whole = pread(fd, out, sizeof *out, 0) == static_cast<ssize_t>(sizeof *out);
    close(fd);
    return whole;
}

}  // namespace zt
