// Where website data and the HTTP cache live, and that their folders are
// private.
#include "platform/core/website_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kelo::shell {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test.
class Env {
 public:
  // Remembers any earlier value before changing it; a null `value` removes the variable instead of
  // setting it.
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts the remembered value back, or removes the variable if there was none, so the process
  // environment is as before the test.
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Points at the caller's name; the tests pass string literals, which outlive every `Env`.
  const char* name_;
  std::optional<std::string> old_;
};

// The folder is the identifier under XDG_DATA_HOME or XDG_CACHE_HOME. A variable that is unset,
// relative ("data") or empty falls back to $HOME/.local/share or $HOME/.cache. An identifier with
// a separator, "..", or nothing at all gives no folders.
TEST(WebsiteData, FoldersFollowTheXdgVariablesElseTheHomeFolder) {
  struct Case {
    const char* name;
    const char* data_home;
    const char* cache_home;
    const char* identifier;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"both set", "/x/data", "/x/cache", "com.example.app", {{"/x/data/com.example.app", "/x/cache/com.example.app"}}},
      {"unset: under home",
       nullptr,
       nullptr,
       "com.example.app",
       {{"/home/u/.local/share/com.example.app", "/home/u/.cache/com.example.app"}}},
      {"relative values are invalid",
       "data",
       "",
       "com.example.app",
       {{"/home/u/.local/share/com.example.app", "/home/u/.cache/com.example.app"}}},
      {"a path in the identifier", "/x/data", "/x/cache", "com/../../etc", std::nullopt},
      {"a dot-dot identifier", "/x/data", "/x/cache", "..", std::nullopt},
      {"an empty identifier", "/x/data", "/x/cache", "", std::nullopt},
  };
  // HOME stays fixed for every case, so each fallback path can be written out in full.
  Env home("HOME", "/home/u");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so both variables are restored at the end of each case before the next
    // sets its own.
    Env data("XDG_DATA_HOME", c.data_home);
    Env cache("XDG_CACHE_HOME", c.cache_home);
    auto folders = website_data_folders(c.identifier);
    // Stops the test on a mismatch, so `c.expected` below is dereferenced only when both sides
    // hold a value.
    ASSERT_EQ(folders.has_value(), c.expected.has_value());
    if (!folders) continue;
    EXPECT_EQ(folders->data, fs::path(c.expected->first));
    EXPECT_EQ(folders->cache, fs::path(c.expected->second));
  }
}

TEST(WebsiteData, NoHomeAndNoVariablesMeansNoFolders) {
  Env home("HOME", nullptr);
  Env data("XDG_DATA_HOME", nullptr);
  Env cache("XDG_CACHE_HOME", nullptr);
  EXPECT_FALSE(website_data_folders("com.example.app"));
}

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so `pattern` then names the folder it made.
    char pattern[] = "/tmp/kelo-website-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Keeps the permission bits, including setuid, setgid and sticky, but drops the file-type
    // bits, so a comparison with 0700 checks the exact mode.
    return info.st_mode & 07777;
  }
  fs::path root_;
};

TEST_F(PrivateFolder, IsMadeWithItsParentsForTheOwnerOnly) {
  // Neither "share" nor the folder exists yet, so the call must create the parent too.
  const fs::path folder = root_ / "share" / "com.example.app";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(make_private_folder(folder)) << "a second time is fine";
}

TEST_F(PrivateFolder, AnOpenFolderIsNarrowedAndItsFilesKept) {
  const fs::path folder = root_ / "com.example.app";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream(folder / "cookies.sqlite") << "kept";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(fs::exists(folder / "cookies.sqlite"));
}

TEST_F(PrivateFolder, AFileOrALinkInItsPlaceIsAnError) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(make_private_folder(root_ / "file"));
  fs::create_directory(root_ / "elsewhere");
  ::chmod((root_ / "elsewhere").c_str(), 0755);
  // A link to a directory is refused rather than followed; the unchanged 0755 on its target shows
  // no mode was set through the link.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  EXPECT_FALSE(make_private_folder(root_ / "link"));
  EXPECT_EQ(mode_of(root_ / "elsewhere"), 0755u) << "the link's target is left alone";
}

}  // namespace
}  // namespace kelo::shell
