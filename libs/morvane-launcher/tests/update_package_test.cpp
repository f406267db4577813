/*
 * Pins down the path of an update package from raw bytes to a started installer: recognising its
 * kind, choosing and unpacking the installer, writing it to disk, and building the command line.
 * Two tables drive the parameterised tests, one of packages and one of launch arguments; the other
 * tests cover single rules. Packages are built in memory, and only the WriteInstaller test creates
 * files, which it removes at its end. Refusals are compared by their exact error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "morvane-launcher/installer.h"
#include "morvane-launcher/update_package.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace {

using namespace morvane::launcher;
using testing_support::fake_exe;
using testing_support::fake_msi;
using testing_support::ZipBuilder;

// Each refused input is a near miss: nothing at all, half of "MZ", the wrong case, seven of the
// eight MSI bytes, and the signature of a zip directory record instead of a local one.
TEST(PackageKind, ByTheFirstBytes) {
  EXPECT_EQ(*package_kind(fake_exe()), PackageKind::Nsis);
  EXPECT_EQ(*package_kind(fake_msi()), PackageKind::Msi);
  EXPECT_EQ(*package_kind(ZipBuilder().add("a.exe", "MZ").build()), PackageKind::Zip);
  // Without entries the archive starts directly with its end record, "PK\x05\x06", so that
  // signature must count as a zip too.
  EXPECT_EQ(*package_kind(ZipBuilder().build()), PackageKind::Zip);  // an empty archive
  for (std::string bad :
       {std::string(), std::string("M"), std::string("mz"),
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::string("PK\x01\x02")}) {
    auto k = package_kind(bad);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), "invalid updater binary format");
  }
}

// Which installer a package holds: its file name, kind and bytes.
struct ZipRow {
  const char* name;
  std::string package;
  std::string file_name = {};  // empty: refused with `error`
  // Rows for .exe installers and refused rows leave this at its default.
  PackageKind kind = PackageKind::Nsis;
  std::string bytes = {};
  std::string error = {};
};

std::vector<ZipRow> zip_rows() {
  // 300000 bytes of almost one repeated character deflate to a tiny entry, so unpacking must yield
  // far more than the package holds. The replacement below swaps two bytes for two and keeps the
  // length.
  std::string big(300000, 'x');
  big.replace(0, 2, "MZ");
  // A bare installer carries no name, so it gets a fixed one with the extension of its kind. In an
  // archive the first acceptable entry wins, whatever its extension: b.msi comes before a.exe.
  // Extensions match in lower case only, and both slash and backslash end a folder part. Names
  // with a colon are skipped, as are Windows device names, even with a folder, a second extension
  // or a trailing space: "dir/com1.tar.msi" and "Con .exe" are passed over, while a plain ".exe"
  // is taken.
  return {
      {.name = "bare_exe",
       .package = fake_exe("1"),
       .file_name = "MorvaneLauncher-setup.exe",
       .bytes = fake_exe("1")},
      {.name = "bare_msi",
       .package = fake_msi("1"),
       .file_name = "MorvaneLauncher-setup.msi",
       .kind = PackageKind::Msi,
       .bytes = fake_msi("1")},
      {.name = "first_of_two",
       .package = ZipBuilder()
                      .add("readme.txt", "r")
                      .add("b.msi", fake_msi())
                      .add("a.exe", fake_exe())
                      .build(),
       .file_name = "b.msi",
       .kind = PackageKind::Msi,
       .bytes = fake_msi()},
      {.name = "stored_entry",
       .package = ZipBuilder().add("setup.exe", fake_exe(), false).build(),
       .file_name = "setup.exe",
       .bytes = fake_exe()},
      {.name = "deflated_large",
       .package = ZipBuilder().add("dir/setup.exe", big).build(),
       .file_name = "setup.exe",
       .bytes = big},
      {.name = "only_upper_case",
       .package = ZipBuilder().add("SETUP.EXE", fake_exe()).add("x.Msi", fake_msi()).build(),
       .error = "binary for the current target not found in the archive"},
      {.name = "empty_archive",
       .package = ZipBuilder().build(),
       .error = "binary for the current target not found in the archive"},
      {.name = "a_folder_named_exe",
       .package = ZipBuilder().add("tools.exe/", "").build(),
       .error = "binary for the current target not found in the archive"},
      // A path in the archive never reaches the disk: only the plain file name is used.
      {.name = "dot_dot_entry",
       .package = ZipBuilder().add("../../evil.exe", fake_exe("e")).build(),
       .file_name = "evil.exe",
       .bytes = fake_exe("e")},
      {.name = "backslash_entry",
       .package = ZipBuilder().add("..\\..\\Windows\\evil.exe", fake_exe("w")).build(),
       .file_name = "evil.exe",
       .bytes = fake_exe("w")},
      {.name = "drive_and_stream_names_skipped",
       .package = ZipBuilder()
                      .add("C:evil.exe", fake_exe())
                      .add("a.txt:x.exe", fake_exe())
                      .add("ok.exe", fake_exe("k"))
                      .build(),
       .file_name = "ok.exe",
       .bytes = fake_exe("k")},
      {.name = "device_names_skipped",
       .package = ZipBuilder()
                      .add("NUL.exe", fake_exe())
                      .add("dir/com1.tar.msi", fake_msi())
                      .add("Con .exe", fake_exe())
                      .add(".exe", fake_exe("d"))
                      .build(),
       .file_name = ".exe",
       .bytes = fake_exe("d")},
      {.name = "crc_mismatch",
       .package =
           [] {
             // Stored, not deflated, so the changed byte is file content and the CRC is the only
             // thing that no longer fits.
             std::string z = ZipBuilder().add("setup.exe", fake_exe("abc"), false).build();
             // 30 header bytes, 9 of "setup.exe" and 2 of "MZ" lead to index 41, the "a" of "abc".
             // The "MZ" itself stays intact.
             z[30 + 9 + 2] ^= 1;  // one byte of the stored data
             return z;
           }(),
       .error = "invalid zip archive: setup.exe: CRC-32 mismatch"},
      {.name = "cut_short",
       .package =
           [] {
             std::string z = ZipBuilder().add("setup.exe", fake_exe()).build();
             // The end record is 22 bytes long, so cutting 10 leaves its signature in place but
             // only 12 bytes of the record.
             return z.substr(0, z.size() - 10);
           }(),
       .error = "invalid zip archive: no end of central directory"},
  };
}

class ZipTable : public ::testing::TestWithParam<ZipRow> {};

// A row with an empty `file_name` is done once the error matches; its kind and bytes are not
// compared.
TEST_P(ZipTable, TakesThePlainNameOfTheFirstInstaller) {
  const auto& row = GetParam();
  auto installer = installer_of(row.package);
  if (row.file_name.empty()) {
    ASSERT_FALSE(installer.ok());
    EXPECT_EQ(installer.error(), row.error);
    return;
  }
  ASSERT_TRUE(installer.ok()) << installer.error();
  EXPECT_EQ(installer->file_name, row.file_name);
  EXPECT_EQ(installer->kind, row.kind);
  EXPECT_EQ(installer->bytes, row.bytes);
}

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ZipTable, ::testing::ValuesIn(zip_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The entry unpacks to 5002 bytes, but the whole archive is well under 1000, so the bound has to
// apply to the unpacked size. Choosing the entry still succeeds; only the extraction refuses it.
TEST(ZipEntry, AnEntryLargerThanTheBoundIsRefused) {
  std::string zip = ZipBuilder().add("setup.exe", fake_exe(std::string(5000, 'a'))).build();
  auto entry = choose_zip_entry(zip);
  ASSERT_TRUE(entry.ok());
  auto bytes = extract_zip_entry(zip, *entry, 1000);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "invalid zip archive: setup.exe is larger than 1000 bytes");
}

// Writing the same installer twice must give two different folders, so a second update cannot
// overwrite the first one's file. Both sit directly below the system's temporary folder.
TEST(WriteInstaller, IntoAFreshFolderOnlyTheUserCanEnter) {
  Installer a{"evil.exe", PackageKind::Nsis, fake_exe()};
  auto first = write_installer(a);
  auto second = write_installer(a);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->filename(), "evil.exe");
  EXPECT_EQ(first->parent_path().parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(testing_support::TempDir::read(*first), fake_exe());
  struct stat st {};
  ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0700 gives the owner full access and group and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& p : {*first, *second}) std::filesystem::remove_all(p.parent_path());
}

// The installer's command line in the passive install mode.
struct ParamRow {
  std::vector<std::string> args;
  const char* nsis;
  const char* msi;
};

// The two builders quote by different conditions. For NSIS an argument is quoted when it is empty,
// contains a space or tab, or starts with a slash; a quotation mark alone does not cause it, so
// q"uote passes unchanged. For MSI a space or a quotation mark causes quoting, while a tab or a
// leading slash does not, and an empty argument leaves only its separating space. Inside MSI
// quotes a backslash before a quotation mark is doubled and the mark escaped: back\"slash becomes
// back\\\"slash. In the literals, "tab\there" is a tab followed by "here".
const ParamRow kParams[] = {
    {{},
     "/P /UPDATE /R /ARGS",
     "/i \"C:\\Temp\\u\\setup.msi\" /passive /promptrestart LAUNCHAPPARGS=\"\" AUTOLAUNCHAPP=True"},
    {{"--flag", "x"},
     "/P /UPDATE /R /ARGS --flag x",
     "/i \"C:\\Temp\\u\\setup.msi\" /passive /promptrestart LAUNCHAPPARGS=\"--flag x\" "
     "AUTOLAUNCHAPP=True"},
    {{"", "a b", "tab\there", "/S", "C:\\dir\\"},
     "/P /UPDATE /R /ARGS \"\" \"a b\" \"tab\there\" \"/S\" C:\\dir\\",
     "/i \"C:\\Temp\\u\\setup.msi\" /passive /promptrestart LAUNCHAPPARGS=\" \"a b\" tab\there /S "
     "C:\\dir\\\" AUTOLAUNCHAPP=True"},
    {{"say \"hi\"", "q\"uote", "back\\\"slash"},
     "/P /UPDATE /R /ARGS \"say \\\"hi\\\"\" q\"uote back\\\"slash",
     "/i \"C:\\Temp\\u\\setup.msi\" /passive /promptrestart LAUNCHAPPARGS=\"\"say \\\"hi\\\"\" "
     "\"q\\\"uote\" \"back\\\\\\\"slash\"\" AUTOLAUNCHAPP=True"},
};

class ParamTable : public ::testing::TestWithParam<ParamRow> {};

TEST_P(ParamTable, QuotedByTheWindowsRules) {
  const auto& row = GetParam();
  EXPECT_EQ(nsis_parameters(row.args), row.nsis);
  EXPECT_EQ(msi_parameters("C:\\Temp\\u\\setup.msi", row.args), row.msi);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParamTable, ::testing::ValuesIn(kParams));

TEST(InstallerLaunch, ProgramByKind) {
  auto nsis = installer_launch(PackageKind::Nsis, "/tmp/u/setup.exe", {"a b"}, std::nullopt);
  EXPECT_EQ(nsis, (InstallerLaunch{"/tmp/u/setup.exe", "/P /UPDATE /R /ARGS \"a b\""}));
  auto msi = installer_launch(PackageKind::Msi, "/tmp/u/p.msi", {}, std::string("D:\\Win"));
  EXPECT_EQ(msi.program, "D:\\Win\\System32\\msiexec.exe");
  EXPECT_EQ(msi.parameters,
            "/i \"/tmp/u/p.msi\" /passive /promptrestart LAUNCHAPPARGS=\"\" AUTOLAUNCHAPP=True");
  EXPECT_EQ(installer_launch(PackageKind::Msi, "p.msi", {}, std::nullopt).program,
            "C:\\Windows\\System32\\msiexec.exe");
}

// ShellExecuteW reports success with values above 32, so the codes here are all failures. Several
// codes share one text, such as 0 and 8, and codes without a text of their own, here 2 and 5, are
// reported by number.
TEST(ShellExecuteError, KnownCodesByName) {
  EXPECT_EQ(shell_execute_error(0), "the system is out of memory or resources");
  EXPECT_EQ(shell_execute_error(8), "the system is out of memory or resources");
  EXPECT_EQ(shell_execute_error(26), "a sharing violation occurred");
  EXPECT_EQ(shell_execute_error(31), "no application is associated with the installer");
  for (int dde : {28, 29, 30}) EXPECT_EQ(shell_execute_error(dde), "the DDE transaction failed");
  EXPECT_EQ(shell_execute_error(32), "the specified DLL was not found");
  EXPECT_EQ(shell_execute_error(2), "ShellExecuteW failed with code 2");
  EXPECT_EQ(shell_execute_error(5), "ShellExecuteW failed with code 5");
}

}  // namespace
