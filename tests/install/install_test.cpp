// The varnel that `cmake --install` put into the DESTDIR tree, started from
// there: it must not lean on anything left behind in the build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/harness/pty_harness.h"

namespace varnel::e2e {
namespace {

TEST(InstalledVarnel, StartsOnTheSetupScreenWithItsDotenvAndQuitsWithEsc) {
    ASSERT_TRUE(std::filesystem::is_regular_file(INSTALLED_VARNEL)) << INSTALLED_VARNEL;
    TempDir folder;
    std::ofstream(folder.path() / ".env") << "API_URL=http://127.0.0.1:9/installed\n";
    Options options = Options().in(folder.path());
    options.binary = INSTALLED_VARNEL;

    Varnel varnel(options);
    ASSERT_TRUE(varnel.wait_for_text("Varnel Setup")) << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains("http://127.0.0.1:9/installed")) << varnel.screen().dump();

    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << status->describe();
    EXPECT_FALSE(varnel.screen().alternate);
}

} // namespace
} // namespace varnel::e2e
