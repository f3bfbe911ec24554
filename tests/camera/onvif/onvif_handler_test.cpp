// The ONVIF handler: answers of the Device and Media operations, faults,
// authentication and hostile requests.
#include <string>
#include <vector>

#include "onvif_fixture.hpp"
#include "ws_security.hpp"
#include "zanthe.h"

namespace onvif_test {
namespace {

using HandlerTest = OnvifTest;

// These are default namespace declarations, pasted into the operation element. Children such as
// ProfileToken inherit the namespace and need no prefix in the request bodies.
const std::string kDevice = "xmlns=\"http://www.onvif.org/ver10/device/wsdl\"";
const std::string kMedia = "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"";

// The request carries no security header, yet must get 200. The expected parts come from the fixed
// clock kNowUs, 2027-01-05T00:00:00Z, and are written without leading zeros: month "1", day "5",
// hour "0".
TEST_F(HandlerTest, SystemDateAndTimeNeedsNoUser) {
    const Reply r = anonymous("<GetSystemDateAndTime " + kDevice + "/>");
    EXPECT_EQ(r.status, 200u);
    const std::string base = "//tds:SystemDateAndTime/tt:UTCDateTime/";
    EXPECT_EQ(r.at(base + "tt:Date/tt:Year"), "2027");
    EXPECT_EQ(r.at(base + "tt:Date/tt:Month"), "1");
    EXPECT_EQ(r.at(base + "tt:Date/tt:Day"), "5");
    EXPECT_EQ(r.at(base + "tt:Time/tt:Hour"), "0");
}

// An empty expected value marks a row that checks the number of profiles instead of the text at
// xpath.
struct ReadCase {
    std::string body;
    std::string xpath;
    std::string expected;
};

// Each row is sent as the viewer, so the table also shows that these reads need no more than the
// User level. Because as() makes a new nonce per call, several rows can repeat the same request
// and look at different parts of the answer.
TEST_F(HandlerTest, ReadOperationsAnswerWhatTheCameraHas) {
    const std::vector<ReadCase> cases = {
        {"<GetDeviceInformation " + kDevice + "/>", "//tds:Model", "zanthe-camera"},
        {"<GetCapabilities " + kDevice + "/>", "//tt:Media/tt:XAddr",
         "http://127.0.0.1:8080/onvif/media_service"},
        {"<GetServices " + kDevice + "><IncludeCapability>false</IncludeCapability></GetServices>",
         "//tds:Service[tds:Namespace='http://www.onvif.org/ver10/media/wsdl']/tds:XAddr",
         "http://127.0.0.1:8080/onvif/media_service"},
        {"<GetScopes " + kDevice + "/>", "//tds:Scopes[1]/tt:ScopeItem",
         "onvif://www.onvif.org/type/video_encoder"},
        {"<GetProfiles " + kMedia + "/>", "count(//trt:Profiles)", ""},
        {"<GetProfiles " + kMedia + "/>",
         "//trt:Profiles[@token='Profile_1']/tt:VideoEncoderConfiguration/tt:Resolution/tt:Width",
         "640"},
        {"<GetProfiles " + kMedia + "/>",
         "//trt:Profiles[@token='Profile_0']/tt:VideoSourceConfiguration/@token",
         "VideoSourceConfig_0"},
        {"<GetProfile " + kMedia + "><ProfileToken>Profile_1</ProfileToken></GetProfile>",
         "//trt:Profile/tt:VideoSourceConfiguration/tt:SourceToken", "VideoSource_0"},
        {"<GetVideoSources " + kMedia + "/>", "//trt:VideoSources/tt:Resolution/tt:Height", "1080"},
        {"<GetVideoSourceConfigurations " + kMedia + "/>", "//trt:Configurations[3]/@token",
         "VideoSourceConfig_All"},
        {"<GetVideoEncoderConfigurations " + kMedia + "/>", "//trt:Configurations[2]/tt:Encoding",
         "H264"},
        {"<GetStreamUri " + kMedia +
             "><StreamSetup><Stream>RTP-Unicast</Stream><Transport>"
             "<Protocol>RTSP</Protocol></Transport></StreamSetup><ProfileToken>Profile_1"
             "</ProfileToken></GetStreamUri>",
         "//trt:MediaUri/tt:Uri", "rtsp://127.0.0.1:8554/stream1"},
        {"<GetSnapshotUri " + kMedia + "><ProfileToken>Profile_0</ProfileToken></GetSnapshotUri>",
         "//trt:MediaUri/tt:Uri", "http://127.0.0.1:8080/snapshot/stream0.jpg"},
        {"<GetOSDOptions " + kMedia +
             "><ConfigurationToken>VideoSourceConfig_0</ConfigurationToken></GetOSDOptions>",
         "//tt:MaximumNumberOfOSDs/@Total", "8"},
        {"<GetOSDOptions " + kMedia +
             "><ConfigurationToken>VideoSourceConfig_0</ConfigurationToken></GetOSDOptions>",
         "//tt:TextOption/tt:FontSizeRange/tt:Max", "200"},
        {"<GetOSDOptions " + kMedia +
             "><ConfigurationToken>VideoSourceConfig_0</ConfigurationToken></GetOSDOptions>",
         "//tt:TextOption/tt:FontSizeRange/tt:Min", "16"},
    };
    for (const ReadCase &c : cases) {
        const Reply r = as("viewer", c.body);
        EXPECT_EQ(r.status, 200u) << c.body << "\n" << r.body;
        // The count(...) expression gives a number rather than nodes, for which at() returns ""
        // whatever the number is. Such a row is therefore checked through Reply::count() with a
        // fixed path, and its own xpath is not evaluated.
        if (c.expected.empty()) {
            EXPECT_EQ(r.count("//trt:Profiles"), 2) << c.body;
        } else {
            EXPECT_EQ(r.at(c.xpath), c.expected) << c.body << "\n" << r.body;
        }
    }
}

// The reason_part needs to occur only somewhere in the fault's reason text. Whether a challenge is
// expected has no field, as it follows from the status.
struct FaultCase {
    std::string name;
    std::string request;  // whole envelope
    unsigned status;
    std::string subcode;
    std::string reason_part;
};

TEST_F(HandlerTest, RefusedRequestsGetOnvifFaults) {
    // This token is valid, so the row that uses it fails on the user's level and not on the login.
    // Each token in the table has its own nonce, because a repeated one would be refused for that
    // and hide the fault the row is after.
    const std::string good =
        zt::username_token("viewer", "viewer-pw", "n-1", "2027-01-05T00:00:00Z");
    // One opening tag here and 40 from the loop make 41, which is why the closing loop runs 41
    // times. Inside Envelope, Body and GetProfiles the innermost element is at level 44. The tags
    // must balance, or the row would get the fault for XML that is not well-formed.
    std::string deep = "<a>";
    for (int i = 0; i < 40; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 41; ++i) {
        deep += "</a>";
    }
    // The two Created rows lie 301 seconds before and after the handler's clock: 23:54:59 the day
    // before and 00:05:01. A wrong password and an unknown user expect the same reason, so the
    // answer does not tell which names exist. The malformed, oversize and deeply nested rows carry
    // no user but expect ter:WellFormed and not 401, so those checks must come ahead of the demand
    // for a user. An empty request is the exception and gets the 401.
    const std::vector<FaultCase> cases = {
        {"no user", envelope("<GetProfiles " + kMedia + "/>"), 401, "ter:NotAuthorized",
         "needs a user"},
        // An HTTP Digest client's first try, without its body.
        {"no body, no user", "", 401, "ter:NotAuthorized", "needs a user"},
        {"wrong password",
         envelope("<GetProfiles " + kMedia + "/>",
                  zt::username_token("viewer", "guess", "n-2", "2027-01-05T00:00:00Z")),
         400, "ter:NotAuthorized", "user name or the password is wrong"},
        {"unknown user",
         envelope("<GetProfiles " + kMedia + "/>",
                  zt::username_token("mallory", "x", "n-3", "2027-01-05T00:00:00Z")),
         400, "ter:NotAuthorized", "user name or the password is wrong"},
        {"stale Created",
         envelope("<GetProfiles " + kMedia + "/>",
                  zt::username_token("viewer", "viewer-pw", "n-4", "2027-01-04T23:54:59Z")),
         400, "ter:NotAuthorized", "outside the window"},
        {"Created in the future",
         envelope("<GetProfiles " + kMedia + "/>",
                  zt::username_token("viewer", "viewer-pw", "n-5", "2027-01-05T00:05:01Z")),
         400, "ter:NotAuthorized", "outside the window"},
        {"viewer changes OSDs",
         envelope("<DeleteOSD " + kMedia + "><OSDToken>OSD_1</OSDToken></DeleteOSD>", good), 400,
         "ter:NotAuthorized", "needs Operator"},
        {"unknown operation",
         envelope("<GetAudioSources " + kMedia + "/>",
                  zt::username_token("viewer", "viewer-pw", "n-6", "2027-01-05T00:00:00Z")),
         500, "ter:ActionNotSupported", "GetAudioSources"},
        {"unknown profile",
         envelope("<GetProfile " + kMedia + "><ProfileToken>Profile_7</ProfileToken></GetProfile>",
                  zt::username_token("viewer", "viewer-pw", "n-7", "2027-01-05T00:00:00Z")),
         400, "ter:NoProfile", "ProfileToken"},
        {"entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]>" +
             envelope("<GetProfiles " + kMedia + ">&a;</GetProfiles>"),
         400, "ter:WellFormed", "document type declarations"},
        {"external entity",
         "<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\">" + envelope("<GetProfiles/>"), 400,
         "ter:WellFormed", "document type declarations"},
        {"oversize",
         envelope("<GetProfiles " + kMedia + ">" + std::string(70000, 'x') + "</GetProfiles>"), 400,
         "ter:WellFormed", "larger than 65536 bytes"},
        {"deep nesting", envelope("<GetProfiles " + kMedia + ">" + deep + "</GetProfiles>"), 400,
         "ter:WellFormed", "nests deeper"},
        {"not XML", "<s:Envelope", 400, "ter:WellFormed", "not well-formed"},
        {"SOAP 1.1",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
         "<GetProfiles/></s:Body></s:Envelope>",
         400, "ter:WellFormed", "not a SOAP 1.2 envelope"},
    };
    for (const FaultCase &c : cases) {
        const Reply r = raw(c.request);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.body;
        EXPECT_EQ(r.fault_subcode(), c.subcode) << c.name << "\n" << r.body;
        EXPECT_NE(r.at("//env:Reason/env:Text").find(c.reason_part), std::string::npos)
            << c.name << "\n"
            << r.body;
        // Only the 401 rows, where no user was given at all, may carry a challenge. Credentials
        // that were given and refused get 400 without one.
        EXPECT_EQ(r.challenge, c.status == 401) << c.name;
    }
}

// The same bytes are sent twice. The first answer must be 200, which proves the token good, and
// the clock stands still between the two, so the nonce is the only thing left that can cause the
// second refusal.
TEST_F(HandlerTest, NonceIsTakenOnce) {
    const std::string request =
        envelope("<GetProfiles " + kMedia + "/>",
                 zt::username_token("viewer", "viewer-pw", "same-nonce", "2027-01-05T00:00:00Z"));
    EXPECT_EQ(raw(request).status, 200u);
    const Reply again = raw(request);
    EXPECT_EQ(again.status, 400u);
    EXPECT_EQ(again.fault_subcode(), "ter:NotAuthorized");
    EXPECT_NE(again.at("//env:Reason/env:Text").find("nonce was used before"), std::string::npos);
}

// A nonce that the full cache had to drop is not taken again: from then on
// every token created no later than it is refused; newer ones are taken.
TEST(NonceCacheTest, ANonceDroppedFromAFullCacheIsNotTakenAgain) {
    using zanthe_camera::onvif::kNonceCacheSize;
    zanthe_camera::onvif::NonceCache cache;
    // Times are in microseconds, so the offsets below of 1000000 to 3000000 are one to three
    // seconds. The cache gets its time as an argument and needs no fixture.
    const int64_t now = int64_t{1800000000} * 1000000;
    ASSERT_TRUE(cache.take("first", now - 2000000, now));
    // With "first" already in, these kNonceCacheSize entries make one more than the cache holds,
    // which forces a drop. They were created a second later than "first", so "first" is the
    // oldest.
    for (size_t i = 0; i < kNonceCacheSize; ++i) {
        ASSERT_TRUE(cache.take("n" + std::to_string(i), now - 1000000, now)) << i;
    }
    EXPECT_FALSE(cache.take("first", now - 2000000, now));
    // This nonce was never seen, but it was created a second before the dropped one. The cache can
    // no longer tell whether it was used, so it must refuse it.
    EXPECT_FALSE(cache.take("older", now - 3000000, now));
    EXPECT_TRUE(cache.take("newer", now, now));
}

TEST_F(HandlerTest, DigestOfAKnownTokenIsAccepted) {
    // Nonce "0123456789abcdef", Created "2027-01-05T00:00:00Z", password
    // "viewer-pw": the digest as another implementation computed it.
    const std::string header =
        "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken>"
        "<Username>viewer</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">DIGEST</Password>"
        "<Nonce>MDEyMzQ1Njc4OWFiY2RlZg==</Nonce><Created>2027-01-05T00:00:00Z</Created>"
        "</UsernameToken></Security>";
    std::string request = envelope("<GetHostname " + kDevice + "/>", header);
    // The search is case-sensitive, so the "PasswordDigest" in the Type attribute does not match
    // and the placeholder is what gets replaced; 6 is its length. A fixed digest also catches a
    // mistake that the handler and the username_token helper might share, which tests using the
    // helper on its own would not show.
    request.replace(request.find("DIGEST"), 6, "ZWyX9fxJQFUxF/5fkk7hTUZdoXo=");
    EXPECT_EQ(raw(request).status, 200u);
}

// These requests call the handler directly, because raw() passes no Digest user.
TEST_F(HandlerTest, HttpDigestUserIsTakenWithoutSecurityHeader) {
    const std::string request = envelope("<GetHostname " + kDevice + "/>");
    const ov::Authenticated user{"viewer", zanthe_camera::UserLevel::kUser};
    EXPECT_EQ(Reply(handler->handle(request, user)).status, 200u);
    // A wrong security header is judged by itself even with a Digest user.
    const std::string wrong =
        envelope("<GetHostname " + kDevice + "/>",
                 zt::username_token("viewer", "nope", "n-9", "2027-01-05T00:00:00Z"));
    const Reply refused(handler->handle(wrong, user));
    // Falling back on the Digest user here would give 200 and leave the wrong password unnoticed.
    EXPECT_EQ(refused.status, 400u);
    EXPECT_FALSE(refused.challenge);
    // An empty body from a Digest user is what it is.
    const Reply empty(handler->handle("", user));
    // Without a user the same empty request gets 401, as in the table of refused requests. Once
    // the user is known there is nothing to ask for, and the missing XML becomes the fault.
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.fault_subcode(), "ter:WellFormed");
}

}  // namespace
}  // namespace onvif_test
