// Whether Chromium may start, as the help and the library previews ask it: never as root for the
// help, as root for previews only where the environment turned the sandbox off itself.
#include "offlineweb/OfflineWeb.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ostrel {
namespace {

struct SandboxEnv {
    const char* name;
    const char* disableSandbox; // QTWEBENGINE_DISABLE_SANDBOX; null: unset
    const char* chromiumFlags;  // QTWEBENGINE_CHROMIUM_FLAGS; null: unset
    bool turnedOff;             // whether the environment turned the sandbox off
};

void PrintTo(const SandboxEnv& c, std::ostream* out) {
    *out << c.name;
}

class ChromiumStart : public ::testing::TestWithParam<SandboxEnv> {
protected:
    void SetUp() override {
        saved_[0] = qgetenv(names_[0]);
        saved_[1] = qgetenv(names_[1]);
        had_[0] = qEnvironmentVariableIsSet(names_[0]);
        had_[1] = qEnvironmentVariableIsSet(names_[1]);
        set(names_[0], GetParam().disableSandbox);
        set(names_[1], GetParam().chromiumFlags);
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i)
            set(names_[i], had_[i] ? saved_[i].constData() : nullptr);
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    const char* names_[2] = {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"};
    QByteArray saved_[2];
    bool had_[2] = {};
};

TEST_P(ChromiumStart, RootStartsOnlyWhereAskedAndTheSandboxIsOff) {
    const SandboxEnv& c = GetParam();
    const bool root = ::geteuid() == 0;
    QString reason;
    const bool help = OfflineWeb::chromiumMayStart(OfflineWeb::AsRoot::never, &reason);
    EXPECT_EQ(help, !root);
    EXPECT_EQ(reason.isEmpty(), !root);
    const bool previews = OfflineWeb::chromiumMayStart(OfflineWeb::AsRoot::whenSandboxTurnedOff);
    EXPECT_EQ(previews, !root || c.turnedOff);
    EXPECT_EQ(OfflineWeb::available(), previews);
}

INSTANTIATE_TEST_SUITE_P(Environments, ChromiumStart,
                         ::testing::Values(SandboxEnv{"nothing_set", nullptr, nullptr, false},
                                           SandboxEnv{"disable_sandbox_1", "1", nullptr, true},
                                           SandboxEnv{"disable_sandbox_0", "0", nullptr, false},
                                           SandboxEnv{"disable_sandbox_empty", "", nullptr, false},
                                           SandboxEnv{"no_sandbox_flag", nullptr,
                                                      "--disable-gpu --no-sandbox", true},
                                           SandboxEnv{"other_flags", nullptr, "--disable-gpu", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
