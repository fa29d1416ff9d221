// How each system says and classifies a local port's failure (PortFailure):
// the fixed text, the device path, the cause, advice in parentheses; the
// same error while opening and once open. Built for Linux and for Windows
// (run under Wine).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "serial/line/line.h"
#include "serial/local/serial_port.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

using namespace vmtr;

namespace {

const char* KindName(LineErrorKind kind) {
    constexpr const char* names[] = {"NotFound", "Permission", "Busy", "Gone", "Other"};
    return names[static_cast<int>(kind)];
}

struct Case {
    std::string what;
    int code;
    PortStage stage;
    // The whole message, or (starting with '^') a pattern for one that ends
    // in the system's own words, which differ between systems' versions.
    std::string message;
    LineErrorKind kind;
};

void Check(const std::string& path, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const SerialLineError e = PortFailure(c.what, path, c.code, c.stage);
        const std::string where = c.what + ", code " + std::to_string(c.code) +
                                  (c.stage == PortStage::Opening ? " at opening" : " once open");
        if (c.message.starts_with('^'))
            EXPECT_TRUE(std::regex_match(std::string(e.what()), std::regex(c.message))) << where << ": " << e.what();
        else
            EXPECT_EQ(e.what(), c.message) << where;
        EXPECT_STREQ(KindName(e.kind), KindName(c.kind)) << where << ": " << e.what();
        EXPECT_EQ(e.errorCode, c.code) << where;
    }
}

}  // namespace

#ifdef _WIN32

// The system's sentence, as a clause: a small first letter, no full stop.
constexpr char kClause[] = "[a-z][^.]*[^. ]";

TEST(PortFailure, WindowsSaysThePathTheCauseAndAdviceInParentheses) {
    const std::string path = R"(\\.\COM3)";
    const std::string at = R"(\\\\\.\\COM3)";  // the path in a pattern
    Check(path, {
        {"Error opening port COM3", ERROR_FILE_NOT_FOUND, PortStage::Opening,
         R"(Error opening port COM3: \\.\COM3 does not exist)", LineErrorKind::NotFound},
        {"Error opening port COM3", ERROR_PATH_NOT_FOUND, PortStage::Opening,
         R"(Error opening port COM3: \\.\COM3 does not exist)", LineErrorKind::NotFound},
        {"Error opening port COM3", ERROR_SHARING_VIOLATION, PortStage::Opening,
         R"(Error opening port COM3: \\.\COM3 is in use)", LineErrorKind::Busy},
        {"Error opening port COM3", ERROR_ACCESS_DENIED, PortStage::Opening,
         "^Error opening port COM3: " + at + ": " + kClause +
             R"( \(the port is most likely in use by another program\))",
         LineErrorKind::Busy},
        {"Error opening port COM3", ERROR_GEN_FAILURE, PortStage::Opening,
         "^Error opening port COM3: " + at + ": " + kClause, LineErrorKind::Other},
        // Once open, the same refusal is a driver whose device went.
        {"Error writing port COM3", ERROR_ACCESS_DENIED, PortStage::Open,
         "^Error writing port COM3: " + at + ": " + kClause, LineErrorKind::Gone},
        {"Error writing port COM3", ERROR_GEN_FAILURE, PortStage::Open,
         "^Error writing port COM3: " + at + ": " + kClause, LineErrorKind::Gone},
        {"Error reading port COM3", ERROR_OPERATION_ABORTED, PortStage::Open,
         "^Error reading port COM3: " + at + ": " + kClause, LineErrorKind::Gone},
        {"Error reading port COM3", ERROR_BROKEN_PIPE, PortStage::Open,
         "^Error reading port COM3: " + at + ": " + kClause, LineErrorKind::Gone},
        {"Error reading port COM3", ERROR_DEVICE_REMOVED, PortStage::Open,
         "^Error reading port COM3: " + at + ": " + kClause, LineErrorKind::Gone},
        {"Error setting port COM3 state", ERROR_INVALID_PARAMETER, PortStage::Open,
         "^Error setting port COM3 state: " + at + ": " + kClause, LineErrorKind::Other},
    });
}

// A port that is not there, opened for real: the message PortFailure makes.
TEST(PortFailure, AMissingComPortIsSaidSo) {
    try {
        (void)OpenPortBackend({"COM9", R"(\\.\COM9)"}, 9600);
        ADD_FAILURE() << "COM9 opened";
    } catch (const SerialLineError& e) {
        EXPECT_STREQ(e.what(), R"(Error opening port COM9: \\.\COM9 does not exist)");
        EXPECT_EQ(e.kind, LineErrorKind::NotFound);
    }
}

#else

TEST(PortFailure, LinuxSaysThePathTheCauseAndAdviceInParentheses) {
    const std::string path = "/nonexistent/ttyUSB3";
    Check(path, {
        {"Error opening port COM3", ENOENT, PortStage::Opening,
         "Error opening port COM3: /nonexistent/ttyUSB3 does not exist", LineErrorKind::NotFound},
        {"Error opening port COM3", ENOTTY, PortStage::Opening,
         "Error opening port COM3: /nonexistent/ttyUSB3 is not a serial device", LineErrorKind::Other},
        {"Error opening port COM3", EBUSY, PortStage::Opening, "Error opening port COM3: /nonexistent/ttyUSB3 is in use",
         LineErrorKind::Busy},
        {"Error opening port COM3", EACCES, PortStage::Opening,
         "Error opening port COM3: /nonexistent/ttyUSB3: permission denied", LineErrorKind::Permission},
        {"Error opening port COM3", ENXIO, PortStage::Opening,
         "Error opening port COM3: /nonexistent/ttyUSB3: no such device or address", LineErrorKind::NotFound},
        {"Error opening port COM3", EIO, PortStage::Opening,
         "Error opening port COM3: /nonexistent/ttyUSB3: input/output error", LineErrorKind::Other},
        // Once open, the same errors say that the device went.
        {"Error reading port COM3", ENXIO, PortStage::Open,
         "Error reading port COM3: /nonexistent/ttyUSB3: no such device or address", LineErrorKind::Gone},
        {"Error reading port COM3", 0, PortStage::Open, "Error reading port COM3: /nonexistent/ttyUSB3: hung up",
         LineErrorKind::Gone},
        {"Error writing port COM3", EIO, PortStage::Open,
         "Error writing port COM3: /nonexistent/ttyUSB3: input/output error", LineErrorKind::Gone},
        {"Error setting port COM3 state", EINVAL, PortStage::Open,
         "Error setting port COM3 state: /nonexistent/ttyUSB3: invalid argument", LineErrorKind::Other},
    });
}

#endif
