// The ONVIF request handler on a fresh registry with streams 0 (1920x1080)
// and 1 (640x360), users of each level, SOAP requests built as clients send
// them and answers read back with XPath.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "handler.hpp"
#include "osd_store.hpp"
#include "service.hpp"
#include "username_token.hpp"

namespace onvif_test {

namespace ov = zanthe_camera::onvif;

// 2027-01-05T00:00:00Z, the handler's clock in these tests.
inline constexpr int64_t kNowUs = int64_t{1799107200} * 1000000;

std::string envelope(const std::string &body, const std::string &header = "");
std::string media(const std::string &operation);  // <trt:X ...>inner</trt:X> helpers
std::string text_osd(const std::string &token, const std::string &config,
                     const std::string &text_string, const std::string &position);

// An answer, parsed.
class Reply {
  public:
    explicit Reply(const ov::Answer &answer);
    ~Reply();
    Reply(Reply &&other) noexcept;
    Reply &operator=(Reply &&other) noexcept;
    unsigned status;
    bool challenge;
    std::string body;
    // The text of the first node XPath finds (prefixes env, tt, tds, trt,
    // ter), "" when none.
    std::string at(const std::string &xpath) const;
    int count(const std::string &xpath) const;
    std::string fault_subcode() const;  // innermost

  private:
    void *doc_ = nullptr;
};

class OnvifTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ov::Config config();
    // Starts (or starts again) the store and the handler on the state file.
    bool start(std::string *why = nullptr);
    void stop();

    // A request as `user` (password "<user>-pw"), each with a new nonce.
    Reply as(const std::string &user, const std::string &body);
    Reply anonymous(const std::string &body);
    Reply raw(const std::string &request);

    std::string state_file;
    std::string image_folder;
    int nonce_serial = 0;
    ov::Config config_;
    std::unique_ptr<ov::OsdStore> store;
    std::unique_ptr<ov::Handler> handler;
};

}  // namespace onvif_test
