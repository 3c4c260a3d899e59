// The removal of an earlier installation, on temporary folders, with a fake system for the
// registry tool and PowerShell.
#include "app/legacy_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fakes/captured_stream.hpp"
#include "fakes/fake_system.hpp"

namespace {

namespace fs = std::filesystem;
using kavri::app::remove_legacy_install;
using kavri::testing::FakeSystem;

// This key holds the InstallLocation value that is queried; the one below is the uninstall entry.
// The tests compare both with the exact arguments given to the registry tool.
const std::string kInstallKey = "HKCU\\Software\\5e2b7c90-3a41-5f6d-b8e2-94c1d07a6f3b";
const std::string kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\5e2b7c90-3a41-5f6d-b8e2-94c1d07a6f3b";

// The parents are made first because an output stream creates the file but not its folders, and
// would fail without a sound.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The layout that passes as the earlier program. resources/app.asar has to be a regular file: a
// test below makes it a folder and the program folder is then refused.
void make_program_folder(const fs::path& folder) {
    touch(folder / "Kavri.exe");
    touch(folder / "Uninstall Kavri.exe");
    touch(folder / "resources" / "app.asar");
    touch(folder / "locales" / "en-US.pak");
}

// Copies the layout of the tool's output: a blank line, the key, then an indented line with name,
// type and value set apart by four spaces, with CRLF line ends.
std::string reg_line(const std::string& type, const std::string& value) {
    return "\r\nHKEY_CURRENT_USER\\Software\\5e2b7c90\r\n    InstallLocation    " + type + "    " + value + "\r\n\r\n";
}

// Each test gets its own temporary root with a Roaming and a Local folder. Commands are not
// executed: the fake system records them in runs and replies through its answer function, while
// messages gather in errors. Tests set the folders and install_location first, then call run().
class LegacyInstall : public ::testing::Test {
protected:
    fs::path root;
    fs::path roaming, local;
    FakeSystem system;
    kavri::testing::CapturedStream errors;
    std::optional<std::string> install_location;  // what `reg query` prints for the value, as REG_SZ

    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kavri-legacy-XXXXXX";
        root = ::mkdtemp(tmpl);
        roaming = root / "Roaming";
        local = root / "Local";
        fs::create_directories(roaming);
        fs::create_directories(local);
        system.folders = kavri::platform::AppDataFolders{roaming, local};
        // install_location is read when the query is made, not here, so a test can change it
        // between two runs. Empty gives exit code 1, like a value that does not exist; other
        // commands succeed with no output.
        system.answer = [this](const FakeSystem::Ran& ran) -> FakeSystem::Answer {
            if (ran.program == "reg" && ran.args.at(0) == "query") {
                if (!install_location) return kavri::platform::ProcessOutcome{1, "ERROR: not found\r\n"};
                return kavri::platform::ProcessOutcome{0, *install_location};
            }
            return kavri::platform::ProcessOutcome{0, ""};
        };
    }
    void TearDown() override {
        // The error-code forms keep a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    void run() { remove_legacy_install(system, errors.get()); }
    // Keeps just the program and its first argument, enough to compare the order of the steps;
    // full argument lists are checked through system.runs.
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const auto& r : system.runs) out.push_back(r.program + " " + r.args.at(0));
        return out;
    }
};

// The Cookies file would be enough to have the folder removed, so what stops the work here is the
// lack of application data folders. Not even the registry is queried.
TEST_F(LegacyInstall, WithoutTheApplicationDataFoldersNothingIsDone) {
    touch(roaming / "Kavri" / "Cookies");
    system.folders.reset();
    run();
    EXPECT_TRUE(fs::exists(roaming / "Kavri" / "Cookies"));
    EXPECT_TRUE(system.runs.empty());
    EXPECT_EQ(errors.text(), "");

    kavri::platform::LinuxSystem linux_system;
    EXPECT_EQ(linux_system.app_data_folders(), std::nullopt) << "nothing to clean on this platform";
}

TEST_F(LegacyInstall, LeftoverFoldersGoWholeOnlyWhenAMarkerIsThere) {
    touch(roaming / "Kavri" / "Cookies");
    touch(roaming / "Kavri" / "blob_storage" / "data");
    touch(local / "kavri-updater" / "pending" / "installer.exe");
    run();
    EXPECT_FALSE(fs::exists(roaming / "Kavri"));
    EXPECT_FALSE(fs::exists(local / "kavri-updater"));
    // The expected text also fixes the order: the Roaming folder is handled before the Local one.
    EXPECT_EQ(errors.text(), "kavri: removed Electron leftovers at " + (roaming / "Kavri").string() + "\n" +
                                 "kavri: removed Electron leftovers at " + (local / "kavri-updater").string() + "\n");

    // A folder of that name without any marker stays, whatever it holds.
    touch(roaming / "Kavri" / "my notes.txt");
    touch(local / "kavri-updater" / "other");
    run();
    EXPECT_TRUE(fs::exists(roaming / "Kavri" / "my notes.txt"));
    EXPECT_TRUE(fs::exists(local / "kavri-updater" / "other"));
}

TEST_F(LegacyInstall, AFolderThatCannotBeRemovedIsReportedAndTheNextOneStillGoes) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only folders anyway";
    touch(roaming / "Kavri" / "Preferences");
    touch(roaming / "Kavri" / "locked" / "file");
    // Without write permission on this folder its file cannot be unlinked, so removing the tree
    // fails; read and execute still let it be listed.
    fs::permissions(roaming / "Kavri" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    touch(local / "kavri-updater" / "update-info.json");
    run();
    const std::string text = errors.text();
    // Just the start is compared, since the rest is the reason for the failure and its wording
    // belongs to the system.
    EXPECT_TRUE(text.starts_with("kavri: could not remove " + (roaming / "Kavri").string() + ": ")) << text;
    EXPECT_FALSE(fs::exists(local / "kavri-updater"));
}

// The name must match as a whole, so InstallLocationX is passed over, and only REG_SZ counts.
// Outer quotes and trailing blanks are dropped: "C:\Kavri Old" followed by two spaces gives
// C:\Kavri Old, while an empty value or a bare pair of quotes gives none. The byte E9 alone is not
// valid UTF-8 and becomes the replacement character, EF BF BD.
TEST_F(LegacyInstall, TheRegistryValueIsReadAsTheToolPrintsIt) {
    using kavri::app::read_reg_query_output;
    struct Case {
        std::string output;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {reg_line("REG_SZ", "C:\\Users\\ada\\AppData\\Local\\Programs\\Kavri"), "C:\\Users\\ada\\AppData\\Local\\Programs\\Kavri"},
        {reg_line("REG_SZ", "\"C:\\Kavri Old\"  "), "C:\\Kavri Old"},
        {reg_line("REG_EXPAND_SZ", "%LOCALAPPDATA%\\Kavri"), std::nullopt},
        {reg_line("REG_SZ", ""), std::nullopt},
        {reg_line("REG_SZ", "\"\""), std::nullopt},
        {"    InstallLocationX    REG_SZ    C:\\x\n", std::nullopt},
        {"InstallLocation\tREG_SZ\tC:\\tabbed\n", "C:\\tabbed"},
        {"    Other    REG_SZ    C:\\no\n    InstallLocation    REG_SZ    C:\\second\n", "C:\\second"},
        {"    InstallLocation    REG_SZ    C:\\caf\xE9\n", "C:\\caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_reg_query_output(c.output, "InstallLocation"), c.value) << c.output;
}

TEST_F(LegacyInstall, TheEarlierProgramFolderIsRepointedMovedRemovedAndItsKeysDeleted) {
    const fs::path program = root / "Old Kavri";
    make_program_folder(program);
    install_location = reg_line("REG_SZ", "\"" + program.string() + "\"");
    run();

    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(root / "Kavri.electron-removed-4242"));
    EXPECT_EQ(errors.text(), "kavri: removed the Electron install at " + program.string() + "\n");
    // Shortcuts are repointed before the folder goes, and the keys are deleted last, once the
    // removal has worked.
    EXPECT_EQ(programs(), (std::vector<std::string>{"reg query", "powershell -NoProfile", "reg delete", "reg delete"}));
    EXPECT_EQ(system.runs[0].args, (std::vector<std::string>{"query", kInstallKey, "/v", "InstallLocation"}));
    const auto& shell = system.runs[1];
    EXPECT_EQ(shell.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                                    std::string(kavri::app::kLegacyShortcutScript)}));
    // The paths travel as environment variables and the script text stays constant, so no path has
    // to be quoted for PowerShell. The check below confirms that the folder is not written into
    // the script.
    EXPECT_EQ(shell.environment, (kavri::platform::EnvironmentAdditions{{"KAVRI_OLD_DIR", program.string()},
                                                                        {"KAVRI_NEW_EXE", "/opt/kavri/kavri"}}));
    EXPECT_EQ(kavri::app::kLegacyShortcutScript.find(program.string()), std::string_view::npos);
    // The key with the location goes after the uninstall entry, so a run that ends between the two
    // deletions still leaves the location readable.
    EXPECT_EQ(system.runs[2].args, (std::vector<std::string>{"delete", kUninstallKey, "/f"}));
    EXPECT_EQ(system.runs[3].args, (std::vector<std::string>{"delete", kInstallKey, "/f"}));
}

TEST_F(LegacyInstall, WithoutAUsableRegistryValueTheDefaultFolderIsTaken) {
    const fs::path program = local / "Programs" / "Kavri";
    // Two ways to have no usable value: the query fails, or it prints a type that is not accepted.
    // Both must lead to Programs/Kavri under Local.
    for (std::optional<std::string> printed : {std::optional<std::string>(), std::optional(reg_line("REG_EXPAND_SZ", "x"))}) {
        make_program_folder(program);
        install_location = printed;
        // The fake keeps adding to runs; without this the second pass would count eight commands
        // instead of four.
        system.runs.clear();
        run();
        EXPECT_FALSE(fs::exists(program));
        EXPECT_EQ(programs().size(), 4u);
    }
}

TEST_F(LegacyInstall, AFolderThatIsNotTheEarlierProgramIsLeftAlone) {
    const fs::path program = local / "Programs" / "Kavri";
    touch(program / "Kavri.exe");
    touch(program / "Uninstall Kavri.exe");
    // Everything else the layout needs in this test is a plain file, so the refusal in the second
    // run rests on the file type, not on a missing name.
    fs::create_directories(program / "resources" / "app.asar");  // a folder, not a file
    // The registry names a folder that fails the test: the default one is not tried after it.
    const fs::path named = root / "elsewhere";
    fs::create_directories(named);
    install_location = reg_line("REG_SZ", named.string());
    make_program_folder(root / "unused");
    run();
    EXPECT_TRUE(fs::exists(program / "Kavri.exe"));
    EXPECT_EQ(programs(), std::vector<std::string>{"reg query"}) << "no shortcut is changed, no key deleted";

    // With no registry value the default folder itself is now examined, and it is refused because
    // its app.asar is a folder.
    install_location.reset();
    system.runs.clear();
    run();
    EXPECT_TRUE(fs::exists(program / "Kavri.exe"));
    EXPECT_EQ(programs(), std::vector<std::string>{"reg query"});
    EXPECT_EQ(errors.text(), "");
}

TEST_F(LegacyInstall, TheFolderTheProgramRunsFromIsNeverTouched) {
    const fs::path program = local / "Programs" / "Kavri";
    make_program_folder(program);
    // The folder would pass as the earlier program, so only the position of the running executable
    // protects it, whether directly inside or several levels down. The query still happens, as the
    // folder must be known before it can be compared.
    for (const fs::path& exe : {program / "Kavri.exe", program / "resources" / "app" / "kavri"}) {
        system.executable = exe;
        system.runs.clear();
        run();
        EXPECT_TRUE(fs::exists(program / "Kavri.exe")) << exe;
        EXPECT_EQ(programs(), std::vector<std::string>{"reg query"}) << exe;
    }
    // Without a known executable path it cannot be ruled out that the program runs from this
    // folder, so it stays.
    system.executable.reset();
    run();
    EXPECT_TRUE(fs::exists(program / "Kavri.exe")) << "no executable path: nothing is done";

    using kavri::app::path_is_inside;
    EXPECT_TRUE(path_is_inside("/a/Kavri/x", "/a/Kavri/"));
    // /a/Kavri2/x begins with the text /a/Kavri, so a plain prefix comparison would wrongly accept
    // it.
    EXPECT_FALSE(path_is_inside("/a/Kavri2/x", "/a/Kavri")) << "whole components";
    EXPECT_FALSE(path_is_inside("/a/kavri/x", "/a/Kavri")) << "compared as written";
}

TEST_F(LegacyInstall, WhenPowerShellCannotStartTheFolderStillGoes) {
    const fs::path program = local / "Programs" / "Kavri";
    make_program_folder(program);
    system.answer = [](const FakeSystem::Ran& ran) -> FakeSystem::Answer {
        // An unexpected result means the process never started, which differs from a process that
        // ran and returned a failing exit code. It is reported, and the removal goes on.
        if (ran.program == "powershell") return std::unexpected(std::string("The system cannot find the file specified."));
        return kavri::platform::ProcessOutcome{ran.args.at(0) == "query" ? 1 : 0, ""};
    };
    run();
    EXPECT_FALSE(fs::exists(program));
    EXPECT_EQ(errors.text(), "kavri: could not check shortcuts: The system cannot find the file specified.\n"
                             "kavri: removed the Electron install at " + program.string() + "\n");
}

// A refused move ends the work before the deletions. Were the keys deleted anyway, a location
// known only from the registry could not be found at the next start.
TEST_F(LegacyInstall, AFolderThatCannotBeMovedIsLeftWithItsKeysForTheNextStart) {
    const fs::path parent = local / "Programs";
    const fs::path program = parent / "Kavri";
    make_program_folder(program);
    // The name it would move to is taken by a folder that is not empty: the move is refused.
    touch(parent / "Kavri.electron-removed-4242" / "kept");
    run();
    EXPECT_TRUE(fs::exists(program / "Kavri.exe"));
    EXPECT_TRUE(fs::exists(parent / "Kavri.electron-removed-4242" / "kept"));
    EXPECT_TRUE(errors.text().starts_with("kavri: Electron install at " + program.string() + " is in use, left for now: "))
        << errors.text();
    EXPECT_EQ(programs(), (std::vector<std::string>{"reg query", "powershell -NoProfile"}))
        << "the shortcuts are already repointed; the keys stay";
}

TEST_F(LegacyInstall, ASecondStartAfterASuccessfulOneFindsNothing) {
    make_program_folder(local / "Programs" / "Kavri");
    touch(roaming / "Kavri" / "Network" / "Cookies");
    run();
    const std::string first = errors.text();
    // Without this check the comparison below would also hold for a removal that never did
    // anything.
    EXPECT_NE(first, "");
    run();
    EXPECT_EQ(errors.text(), first) << "the second run writes nothing";
}

}  // namespace
