// What only the Windows build has: the executable's resources and access lists that keep files private.
#include <gtest/gtest.h>

#include "zelvaro/platform/files.h"
#include "zelvaro/platform/native_windows.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/title_bar.h"
#include "zelvaro/testing/testing.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

namespace {

namespace fs = std::filesystem;

// Looks up one string of the version resource, where 000004B0 is the language 0000 followed by the
// code page 04B0 in hex (1200, Unicode). The pointer returned by the query lies inside `block`, so
// the text is copied out.
std::wstring version_text(const std::string& block, const wchar_t* name) {
  UINT size = 0;
  wchar_t* value = nullptr;
  const std::wstring query = L"\\StringFileInfo\\000004B0\\" + std::wstring(name);
  // The marker makes an absent entry show up by itself in the failed comparison, and `value` is
  // not read while it is still null.
  if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &size)) return L"<missing>";
  return std::wstring(value, size ? size - 1 : 0);
}

TEST(WindowsResources, VersionAndManifestOfTheProgram) {
  // Turns any forward slashes in the macro's path into backslashes before the path goes to the
  // Windows calls.
  const fs::path probe = fs::path(ZV_RESOURCE_PROBE).make_preferred();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(probe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(probe.c_str(), 0, size, block.data()));
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"ZELVARO"},          {L"ProductName", L"ZELVARO"},    {L"FileDescription", L"ZELVARO v1.0"},
      {L"FileVersion", L"1.7.3.3"},          {L"ProductVersion", L"1.7.3.3"}, {L"InternalName", L"Zelvaro"},
      {L"OriginalFilename", L"Zelvaro.exe"},
  };
  // The names are wide strings, which a test message cannot print as text, so each goes through a
  // path to become a narrow one.
  for (const auto& [name, value] : strings) EXPECT_EQ(version_text(block, name), value) << fs::path(name).string();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  // The query "\\" asks for the root of the block, the binary version numbers. They are stored
  // apart from the strings above, so the two can disagree and both are checked.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // Each DWORD packs two parts of the version, the first in the high 16 bits: 1.7 is 0x00010007
  // and 3.3 is 0x00030003.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 7u);
  EXPECT_EQ(fixed->dwFileVersionLS, (3u << 16) | 3u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 7u);
  EXPECT_EQ(fixed->dwProductVersionLS, (3u << 16) | 3u);

  // Maps the program as data only: none of its code runs and its imports are not resolved, yet its
  // resources can be found.
  HMODULE image = ::LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  // Type 24 is RT_MANIFEST, and ID 1 is the one Windows reads when it starts a program.
  HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  // Copied with an explicit size because a resource has no closing null, and because the text is
  // still searched after the library is freed.
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(image, found))),
                             ::SizeofResource(image, found));
  // The icon group: seven sizes, each 32 bits per pixel.
  HRSRC group = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr);
  // Type 14 is an icon group. It opens with three 16-bit words, reserved, type and count, so
  // `dir[2]` is the number of images.
  const auto* dir = static_cast<const std::uint16_t*>(::LockResource(::LoadResource(image, group)));
  ASSERT_EQ(dir[2], 7u);
  std::vector<int> sizes;
  for (int i = 0; i < 7; ++i) {
    // Entries are packed at 14 bytes each behind the 6-byte header, so they are addressed by byte:
    // entry 2 starts at 6 + 28 = 34.
    const auto* entry = reinterpret_cast<const unsigned char*>(dir + 3) + 14 * i;
    // The width has a single byte, so 256 does not fit and is stored as 0.
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
    // The bit depth is a little-endian word at bytes 6 and 7; 32 is stored as 0x20, 0x00.
    EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << sizes.back();
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  ::FreeLibrary(image);
  // The manifest is searched for fragments, so its layout may change freely. longPathAware is
  // matched in two pieces because its opening tag may carry a namespace.
  for (const char* part : {R"(level="asInvoker")", R"(uiAccess="false")", "<longPathAware", ">true</longPathAware>",
                           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  // As a substring this rules out dpiAwareness as well as dpiAware.
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);

  // A program of the graphical subsystem: no console of its own.
  const std::string exe = zv::testing::read_text(probe);
  // Offset 0x3C of the DOS header holds the file offset of the PE headers. Both pointers look into
  // `exe`, which has to stay alive until the last check.
  const auto pe = *reinterpret_cast<const std::uint32_t*>(exe.data() + 0x3C);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(exe.data() + pe);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The access list of a private file or folder: protected, one entry, full access for the current user.
void expect_owner_only(const fs::path& p) {
  // `dacl` and later `ace` point into the descriptor `sd`, so only `sd` is freed, and only after
  // the last comparison.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
            ERROR_SUCCESS);
  // A null list is not an empty one: it grants everyone full access, while an empty list grants
  // nobody any.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1u) << p;
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // Masked first, so all bits of full access must be present while further bits do not matter.
  EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Receives a TOKEN_USER followed by the SID it points to. A SID takes at most 68 bytes, so the
  // fixed size is enough.
  char buf[256];
  DWORD len = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buf, sizeof buf, &len));
  ::CloseHandle(token);
  // The SID is stored inside the entry from `SidStart` on, so the address of that field serves as
  // the SID pointer. SIDs are compared by content, not by address.
  EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  ::LocalFree(sd);
}

// Wine's ntdll exports this function and the one in Windows does not. The library is loaded in
// every process, so asking for its handle is enough.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(WindowsFiles, PrivateFilesAndFoldersAreTheUsersAlone) {
  if (under_wine()) GTEST_SKIP() << "Windows only: wine reports access lists made from Unix file modes";
  zv::testing::TempDir dir;
  zv::platform::create_exclusive(dir / "secret.json", true).close();
  expect_owner_only(dir / "secret.json");
  auto temp = zv::platform::create_exclusive_temp(dir.path(), ".x-", ".tmp", true);
  temp.handle.close();
  expect_owner_only(temp.path);
  // One call creates two levels, and both are checked, so a restricted leaf under an open parent
  // folder would fail.
  zv::platform::create_private_dirs(dir / "ZELVARO" / "logs");
  expect_owner_only(dir / "ZELVARO");
  expect_owner_only(dir / "ZELVARO" / "logs");
  zv::testing::write_text(dir / "plain.txt", "x");
  // Unlike the cases above, this file already exists with ordinary access and is narrowed
  // afterwards.
  zv::platform::set_owner_only(dir / "plain.txt");
  expect_owner_only(dir / "plain.txt");
}

// The handles the title bar and the embedding take: a window's parent proper, never a dialog's owner.
TEST(WindowsWindows, ParentIsTheContainingWindowNeverTheOwner) {
  // The `parent` argument has two meanings for Windows: with WS_CHILD it is the containing window,
  // for a popup it becomes the owner. STATIC is a built-in class, so nothing needs registering.
  auto make = [](DWORD style, HWND parent) {
    return ::CreateWindowExW(0, L"STATIC", L"Zelvaro", style, 0, 0, 200, 100, parent, nullptr, nullptr, nullptr);
  };
  HWND main = make(WS_OVERLAPPEDWINDOW, nullptr);
  if (!main) GTEST_SKIP() << "no window system here (wine without a display)";
  HWND dialog = make(WS_POPUP | WS_CAPTION, main);  // owned by the main window, as Tk's dialogs are
  HWND client = make(WS_CHILD, dialog);
  auto id = [](HWND h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); };
  EXPECT_EQ(zv::platform::parent_window(id(client)), id(dialog));
  // The plain GetParent call would return the owner here, so this line tells the two relations
  // apart.
  EXPECT_EQ(zv::platform::parent_window(id(dialog)), std::nullopt);
  EXPECT_EQ(zv::platform::parent_window(id(main)), std::nullopt);
  zv::platform::set_dark_title_bar(id(client));  // best effort, whatever the system says
  ::DestroyWindow(dialog);
  // Destroying the dialog destroyed its child too, so `client` is now a stale handle and must give
  // no parent rather than an error.
  EXPECT_EQ(zv::platform::parent_window(id(client)), std::nullopt);
  zv::platform::set_dark_title_bar(id(client));  // a window that has gone is no error
  ::DestroyWindow(main);
}

}  // namespace

#else

// The same test names exist on other systems and skip with a reason, so the test list does not
// differ between builds.
TEST(WindowsResources, VersionAndManifestOfTheProgram) {
  GTEST_SKIP() << "Windows only: the executable's resources exist in the Windows build";
}

TEST(WindowsFiles, PrivateFilesAndFoldersAreTheUsersAlone) {
  GTEST_SKIP() << "Windows only: access lists (Linux file modes are checked by the file tests)";
}

#endif

namespace {

// Replacing, appending and reading through the platform's own calls, the same on both systems.
TEST(PlatformFiles, ReplaceAppendAndRewriteInPlace) {
  zv::testing::TempDir dir;
  const auto target = dir / "stan.json";
  zv::testing::write_text(target, "old");
  // The temporary file lies in the target's own folder, so the replacement is a rename within one
  // volume.
  auto tmp = zv::platform::create_exclusive_temp(dir.path(), ".stan.json.", ".tmp");
  zv::platform::write_all(tmp.handle, "new");
  // The order matters: the data reaches the device before the rename, so a crash cannot leave the
  // target's name on unwritten content, and the handle is closed because Windows can refuse to
  // rename an open file.
  zv::platform::flush_to_device(tmp.handle);
  tmp.handle.close();
  zv::platform::replace_file(tmp.path, target);
  EXPECT_EQ(zv::testing::read_text(target), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp.path));
  EXPECT_THROW(zv::platform::create_exclusive(target), std::system_error);

  const auto partial = dir / "setup.exe.part";
  // The first pass starts the file afresh and the next two append: "ab", "abab", "ababab".
  for (bool append : {false, true, true}) {
    auto f = zv::platform::open_for_writing_no_follow(partial, append);
    zv::platform::write_all(f, "ab");
    f.close();
  }
  EXPECT_EQ(zv::testing::read_text(partial), "ababab");
  zv::platform::open_for_writing_no_follow(partial, false).close();  // emptied
  EXPECT_EQ(zv::testing::read_text(partial), "");

  // Opens the existing file without emptying it, so cutting it to 1 byte turns "new" into "n".
  auto rewrite = zv::platform::open_regular_for_rewrite(target);
  ASSERT_TRUE(rewrite);
  zv::platform::truncate_file(*rewrite, 1);
  rewrite->close();
  EXPECT_EQ(zv::testing::read_text(target), "n");
  EXPECT_EQ(zv::platform::regular_file_size(zv::platform::open_for_reading(target)), 1u);
  zv::platform::remove_file(target);
  zv::platform::remove_file(target);  // a missing file is fine
  EXPECT_FALSE(std::filesystem::exists(target));
  // Opening a missing file for reading throws, while removing one is accepted.
  EXPECT_THROW(zv::platform::open_for_reading(target), std::system_error);
}

}  // namespace
