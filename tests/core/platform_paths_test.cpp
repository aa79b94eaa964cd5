/*
 * Checks how the folder resolvers choose, create and guard per-application directories, then
 * probes a few small platform helpers. Environment variables are the input: each folder test
 * points them into a fresh temporary directory and compares the returned path, ok flag, fallback
 * flag and error text. An application override is expected to win over the XDG variable, which
 * wins over HOME, with a private folder under TMPDIR as the last resort. Since the environment is
 * shared by the whole process, the variables have to be set before the resolver calls that read
 * them.
 */
#include "core/platform_paths.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
namespace fs = std::filesystem;

// Every folder variable the resolvers read, cleared so the host's environment cannot leak in.
struct CleanFolderEnv {
  // HOME and TMPDIR are not cleared here, so a test that depends on either sets it itself.
  ScopedEnv config{"QELVO_CONFIG_HOME", std::nullopt};
  ScopedEnv cache{"QELVO_CACHE_HOME", std::nullopt};
  ScopedEnv log{"QELVO_LOG_HOME", std::nullopt};
  ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv xdg_data{"XDG_DATA_HOME", std::nullopt};
};

TEST(AppFolders, OverridesPlaceEachFolder) {
  TempDir dir;
  // Must come before the overrides below, because constructed after them it would unset the same
  // variables again.
  CleanFolderEnv clean;
  ScopedEnv home("HOME", dir.file("home"));
  ScopedEnv c("QELVO_CONFIG_HOME", dir.file("cfg"));
  ScopedEnv k("QELVO_CACHE_HOME", dir.file("cache"));
  ScopedEnv l("QELVO_LOG_HOME", dir.file("log"));

  const auto config = ryn::config_home("QELVO");
  EXPECT_EQ(config.path, dir.file("cfg") + "/QELVO");
  EXPECT_TRUE(config.ok);
  EXPECT_FALSE(config.used_fallback);
  EXPECT_EQ(config.error, "");
  // The test never makes "cfg", so this shows that the resolver creates the missing parent as well
  // as the application folder.
  EXPECT_TRUE(fs::is_directory(config.path));
  EXPECT_EQ(ryn::cache_home("QELVO").path, dir.file("cache") + "/QELVO");
  EXPECT_EQ(ryn::log_home("QELVO").path, dir.file("log") + "/QELVO");
  EXPECT_TRUE(fs::is_directory(dir.file("log") + "/QELVO"));
  const auto settings = ryn::config_file_path(ryn::product_app_dir_name(), "settings.json");
  EXPECT_EQ(settings.path, dir.file("cfg") + "/QELVO/settings.json");
  EXPECT_TRUE(settings.ok);
  // Only the path is worked out; creating the file is left to the caller.
  EXPECT_FALSE(fs::exists(settings.path));
}

TEST(AppFolders, XdgAndHomeDefaults) {
  TempDir dir;
  CleanFolderEnv clean;
  {
    ScopedEnv home("HOME", dir.file("home"));
    const auto config = ryn::config_home("QELVO");
    EXPECT_EQ(config.path, dir.file("home") + "/.config/QELVO");
    EXPECT_TRUE(config.ok);
    // Without their variables the cache is the configuration folder itself, the log its "logs".
    EXPECT_EQ(ryn::cache_home("QELVO").path, config.path);
    EXPECT_EQ(ryn::log_home("QELVO").path, config.path + "/logs");
    // Takes no application name and returns the shared base folder, unlike the resolvers above.
    EXPECT_EQ(ryn::local_data_home(), dir.file("home") + "/.local/share");
  }
  {
    ScopedEnv home("HOME", dir.file("home"));
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.file("xdg"));
    ScopedEnv empty_override("QELVO_CONFIG_HOME", "");  // empty counts as unset
    EXPECT_EQ(ryn::config_home("QELVO").path, dir.file("xdg") + "/QELVO");
  }
}

TEST(AppFolders, FallbackToPrivateTempFolder) {
  TempDir dir;
  CleanFolderEnv clean;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  // The effective user id is part of the name, so user 1000 gets "QELVO-1000" and users sharing
  // one temp directory do not collide.
  const std::string expected = dir.file("QELVO-" + std::to_string(::geteuid()));
  {
    ScopedEnv home("HOME", std::nullopt);
    const auto config = ryn::config_home("QELVO");
    EXPECT_EQ(config.path, expected);
    // A successful fallback is still ok, and error then holds the reason the normal place was not
    // used. Callers must therefore judge success by ok, not by an empty error.
    EXPECT_TRUE(config.ok);
    EXPECT_TRUE(config.used_fallback);
    EXPECT_EQ(config.error, "No such file or directory");
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The log folder keeps the fallback flag and text.
    const auto logs = ryn::log_home("QELVO");
    EXPECT_EQ(logs.path, expected + "/logs");
    EXPECT_TRUE(logs.used_fallback);
    EXPECT_EQ(logs.error, "No such file or directory");
  }
  {
    ScopedEnv home("HOME", dir.file("home"));
    // A relative XDG path is rejected, not resolved against the working directory. The usable HOME
    // is not tried next either: the result goes straight to the temp fallback.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");
    const auto config = ryn::config_home("QELVO");
    EXPECT_TRUE(config.used_fallback);
    EXPECT_EQ(config.error, "Invalid argument");
  }
  {
    // A temp fallback that is a link to somewhere else is refused.
    fs::remove_all(expected);
    fs::create_directory(dir.file("elsewhere"));
    // The link leads to a real directory of the same user, so a check that followed links would
    // accept it.
    fs::create_directory_symlink(dir.file("elsewhere"), expected);
    ScopedEnv home("HOME", std::nullopt);
    const auto config = ryn::config_home("QELVO");
    EXPECT_FALSE(config.ok);
    EXPECT_NE(config.error.find("refusing temp folder"), std::string::npos) << config.error;
  }
}

TEST(AppFolders, PrivateTempFolders) {
  TempDir dir;
  // The trailing slash must not be doubled in the result, which is compared below as exact text.
  ScopedEnv tmp("TMPDIR", dir.path().string() + "/");
  const auto home = ryn::temp_home("QELVO");
  ASSERT_TRUE(home.ok) << home.error;
  EXPECT_EQ(home.path, dir.file("QELVO-" + std::to_string(::geteuid())));
  const auto job = ryn::make_private_temp_dir("QELVO", "rip_");
  ASSERT_TRUE(job.ok) << job.error;
  EXPECT_EQ(fs::path(job.path).parent_path(), fs::path(home.path));
  // With a start position of 0, rfind can match only at index 0, so this is a "starts with" test.
  EXPECT_EQ(fs::path(job.path).filename().string().rfind("rip_", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(job.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A loosened folder is tightened again.
  ::chmod(home.path.c_str(), 0777);
  EXPECT_TRUE(ryn::temp_home("QELVO").ok);
  ASSERT_EQ(::stat(home.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in its place is refused.
  qelvo_test::write_all(dir.file("OTHER-" + std::to_string(::geteuid())), "x");
  EXPECT_FALSE(ryn::temp_home("OTHER").ok);
  // The job folder goes inside the temp folder, so a refused parent makes this call fail too.
  EXPECT_FALSE(ryn::make_private_temp_dir("OTHER", "x").ok);
}

// Another user's folder in the private temp folder's place is refused and left as it is: no
// tightening, no job folder made inside. Changing the owner needs root (as in CI).
TEST(AppFolders, PrivateTempFolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  CleanFolderEnv clean;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  const std::string folder = dir.file("QELVO-" + std::to_string(::geteuid()));
  // Mode 0755 differs from the 0700 that tightening would set, so the check at the end can tell
  // whether the folder was touched.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const uid_t other = 65534;  // nobody
  ASSERT_EQ(::chown(folder.c_str(), other, other), 0);

  const std::string refusal =
      "refusing temp folder '" + folder + "': not a directory owned by the current user";
  // Root could change the mode or write inside despite the foreign owner, so the refusal has to
  // come from an explicit ownership check, not from a failing system call.
  const auto home = ryn::temp_home("QELVO");
  EXPECT_FALSE(home.ok);
  EXPECT_EQ(home.error, refusal);
  const auto job = ryn::make_private_temp_dir("QELVO", "rip_");
  EXPECT_FALSE(job.ok);
  EXPECT_NE(job.error.find(refusal), std::string::npos) << job.error;
  {
    ScopedEnv no_home("HOME", std::nullopt);
    const auto config = ryn::config_home("QELVO");
    EXPECT_FALSE(config.ok);
    // The flag says that the fallback was attempted, even though it was refused.
    EXPECT_TRUE(config.used_fallback);
    EXPECT_NE(config.error.find(refusal), std::string::npos) << config.error;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(AppFolders, ErrorTexts) {
  TempDir dir;
  CleanFolderEnv clean;
  ScopedEnv c("QELVO_CONFIG_HOME", dir.path().string());

  const auto no_name = ryn::config_file_path("QELVO", "");
  EXPECT_EQ(no_name.path, dir.file("QELVO"));
  EXPECT_FALSE(no_name.ok);
  EXPECT_EQ(no_name.error, "filename is empty");

  const auto no_app = ryn::config_file_path("", "settings.json");
  // Without an application name there is no folder to join, so the path is the bare file name,
  // while an empty file name above still yields the folder.
  EXPECT_EQ(no_app.path, "settings.json");
  EXPECT_FALSE(no_app.ok);
  EXPECT_EQ(no_app.error, "app_dir_name is empty");

  qelvo_test::write_all(dir.file("TAKEN"), "x");
  const auto taken = ryn::config_home("TAKEN");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.path, dir.file("TAKEN"));
  // Only the start is compared, as the system's own reason follows the colon. The path stays the
  // requested one, with no move to the temp folder.
  EXPECT_EQ(taken.error.rfind("cannot create directory '" + dir.file("TAKEN") + "': ", 0), 0u) << taken.error;
}

TEST(PlatformHelpers, SmallProbes) {
  EXPECT_EQ(ryn::hex_status_text(0), "0x0");
  EXPECT_EQ(ryn::hex_status_text(0x80070005u), "0x80070005");
  // Digits are upper case and not zero-padded.
  EXPECT_EQ(ryn::hex_status_text(0xabcu), "0xABC");
  EXPECT_EQ(ryn::product_app_dir_name(), "QELVO");
  EXPECT_EQ(ryn::system_error_text(ENOENT), "No such file or directory");
  {
    ScopedEnv good("QELVO_TEST_VALUE", "caf\xC3\xA9");
    EXPECT_EQ(ryn::get_environment_variable_utf8("QELVO_TEST_VALUE"), "caf\xC3\xA9");
    // A lone E9 byte opens a three-byte UTF-8 sequence that never continues, so the value is
    // invalid and reads as empty, just like a variable set to "".
    ScopedEnv bad("QELVO_TEST_VALUE", "caf\xE9");
    EXPECT_EQ(ryn::get_environment_variable_utf8("QELVO_TEST_VALUE"), "");
    ScopedEnv empty("QELVO_TEST_VALUE", "");
    EXPECT_EQ(ryn::get_environment_variable_utf8("QELVO_TEST_VALUE"), "");
  }

  const auto exe = ryn::executable_directory();
  EXPECT_TRUE(exe.ok);
  EXPECT_TRUE(fs::is_directory(exe.path));

  TempDir dir;
  const std::string file = dir.file("f.txt");
  qelvo_test::write_all(file, "x");
  // The entries are access time, then modification time, both one second after the epoch.
  const timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // Starts at a value neither call should produce, so both the 1 and the later reset to 0 on
  // failure must have been written by the function.
  std::uint64_t seconds = 99;
  std::error_code ec;
  EXPECT_TRUE(ryn::last_write_time_unix_seconds(file, seconds, &ec));
  EXPECT_EQ(seconds, 1u);
  EXPECT_FALSE(ryn::last_write_time_unix_seconds(dir.file("missing"), seconds, &ec));
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(ec.value(), ENOENT);

  EXPECT_TRUE(ryn::can_open_for_reading(file));
  EXPECT_FALSE(ryn::can_open_for_reading(dir.file("missing")));
  // A plain read-only open succeeds on a directory, so opening alone is not enough to give false
  // here.
  EXPECT_FALSE(ryn::can_open_for_reading(dir.path().string()));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ryn::can_open_for_reading(dir.file("fifo")));  // and does not block
}

}  // namespace
