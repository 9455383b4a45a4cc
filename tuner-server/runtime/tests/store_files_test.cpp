// Plain store files, copies, removals and the names that must stay below the root.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tools/testing/testing.h"
#include "tuner-server/runtime/store/pmo_mtd_flash.h"
#include "tuner-server/runtime/tests/store_test_util.h"

using namespace store_test;

namespace {

class StoreFiles : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        Start();
    }
};

std::string read_plain(const std::string &name) {
    int32_t h = pmo_mtd_file_open(name.c_str(), PMO_MTD_FILE_READ);
    if (h < 0) return "<none>";
    std::string out;
    char buf[7];
    for (int32_t n; (n = pmo_mtd_file_read(h, buf, sizeof buf)) > 0;) out.append(buf, n);
    pmo_mtd_file_close(h);
    return out;
}

int32_t write_plain(const std::string &name, const std::string &text) {
    int32_t h = pmo_mtd_file_open(name.c_str(), PMO_MTD_FILE_WRITE);
    if (h < 0) return h;
    int32_t r = pmo_mtd_file_write(h, text.data(), static_cast<uint32_t>(text.size()));
    pmo_mtd_file_close(h);
    return r;
}

TEST_F(StoreFiles, NameFormsMeetInOneFile) {
    ASSERT_EQ(write_plain("./setting/a.txt", "one"), 3);
    EXPECT_EQ(read_plain("setting/a.txt"), "one");
    EXPECT_EQ(read_plain(root() + "setting/a.txt"), "one");
    EXPECT_EQ(mode_of("setting/a.txt"), 0600);
}

TEST(StoreRoot, HostSetRootHoldsEveryName) {
    const std::string other = quarn::testing::home() + "/other";  // no closing "/"
    snprintf(g_data_path, sizeof g_data_path, "%s", other.c_str());
    g_data_path_len = static_cast<int32_t>(other.size());
    ASSERT_EQ(pmo_mtd_libinit(), 0);
    ASSERT_EQ(write_plain(other + "/setting/a.txt", "abs"), 3);
    EXPECT_EQ(read_plain("./setting/a.txt"), "abs");
    struct stat st;
    EXPECT_EQ(lstat((other + "/setting/a.txt").c_str(), &st), 0);
    EXPECT_EQ(write_plain(other + "x/setting/a.txt", "no"), -1);
}

TEST_F(StoreFiles, NamesThatLeaveTheStoreAreRefused) {
    const std::string outside = quarn::testing::make_temp_dir("store-outside");
    const std::string sibling = root().substr(0, root().size() - 1) + "x";  // "<root>x": same prefix
    const std::string names[] = {outside + "/victim", "../victim", "setting/../../victim", "setting/..",
                                 root() + "../victim", sibling + "/victim"};
    std::ofstream(outside + "/victim") << "keep";
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(pmo_mtd_file_open(n.c_str(), PMO_MTD_FILE_WRITE), -1);
        EXPECT_EQ(pmo_mtd_file_open(n.c_str(), PMO_MTD_FILE_READ), -1);
        EXPECT_EQ(pmo_mtd_create_file(n.c_str()), -10);
        EXPECT_EQ(pmo_mtd_delete_file(n.c_str()), -10);
        EXPECT_EQ(pmo_mtd_file_exist(n.c_str()), 0);
        EXPECT_EQ(pmo_mtd_copy(n.c_str(), "setting/"), -1);
        EXPECT_EQ(pmo_mtd_copy("setting/", n.c_str()), -1);
        EXPECT_EQ(pmo_mtd_set_write_back(n.c_str()), -1);
        EXPECT_EQ(Flash_remove(n.c_str()), -1);
    }
    std::string kept;
    std::ifstream(outside + "/victim") >> kept;
    EXPECT_EQ(kept, "keep");
    struct stat st;
    EXPECT_NE(lstat((sibling + "/victim").c_str(), &st), 0);
    EXPECT_FALSE(exists("flashDev/write_back"));
    quarn::testing::remove_tree(outside);
}

TEST_F(StoreFiles, SymbolicLinksBelowTheRootAreNotFollowed) {
    const std::string outside = quarn::testing::make_temp_dir("store-outside");
    std::ofstream(outside + "/secret") << "secret";
    ASSERT_EQ(symlink(outside.c_str(), at("setting/dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), at("setting/file").c_str()), 0);

    EXPECT_EQ(pmo_mtd_create_file("setting/dir/new"), -10);
    EXPECT_EQ(pmo_mtd_file_open("setting/dir/new", PMO_MTD_FILE_WRITE), -1);
    EXPECT_EQ(read_plain("setting/file"), "<none>");
    EXPECT_EQ(pmo_mtd_file_open("setting/file", PMO_MTD_FILE_WRITE), -1);
    EXPECT_EQ(pmo_mtd_copy("setting/file", "flashDev/"), -1);
    EXPECT_EQ(pmo_mtd_copy("setting/", "flashDev/"), -1) << "a link in the source tree ends the copy";
    EXPECT_FALSE(exists("flashDev/secret"));
    EXPECT_FALSE(exists("flashDev/file"));

    // Removal takes the links away and leaves what they point to.
    EXPECT_EQ(Flash_remove("setting/*"), 0);
    EXPECT_EQ(list("setting"), std::vector<std::string>{});
    std::string kept;
    std::ifstream(outside + "/secret") >> kept;
    EXPECT_EQ(kept, "secret");
    quarn::testing::remove_tree(outside);
}

TEST_F(StoreFiles, PlainFileGenerationsAndHandles) {
    write_raw("setting/f.txt.1", bytes("old1"));
    write_raw("setting/f.txt.2", bytes("old2"));
    EXPECT_EQ(pmo_mtd_file_exist("setting/f.txt"), 1) << "held as N.1 and N.2 only";
    EXPECT_EQ(read_plain("setting/f.txt"), "old1");
    EXPECT_EQ(pmo_mtd_create_file("setting/f.txt"), 0);
    EXPECT_EQ(list("setting"), (std::vector<std::string>{"f.txt.1", "f.txt.2"})) << "creating leaves it unchanged";

    ASSERT_EQ(write_plain("setting/f.txt", "fresh content"), 13);
    EXPECT_EQ(list("setting"), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(read_plain("setting/f.txt"), "fresh content");

    int32_t h = pmo_mtd_file_open("setting/f.txt", PMO_MTD_FILE_READ);
    char buf[32];
    EXPECT_EQ(pmo_mtd_file_read(h, buf, sizeof buf), 13);
    EXPECT_EQ(pmo_mtd_file_read(h, buf, sizeof buf), 0) << "past the end";
    EXPECT_EQ(pmo_mtd_file_write(h, "x", 1), -1) << "a read handle";
    pmo_mtd_file_close(h);
    EXPECT_EQ(pmo_mtd_file_read(h, buf, 1), -1) << "closed";

    testing::internal::CaptureStdout();
    EXPECT_EQ(pmo_mtd_file_open("setting/none", PMO_MTD_FILE_READ), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a missing file is no failure line";

    int32_t handles[10];
    for (int32_t &x : handles) ASSERT_GE(x = pmo_mtd_file_open("setting/f.txt", PMO_MTD_FILE_READ), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pmo_mtd_file_open("setting/f.txt", PMO_MTD_FILE_READ), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Flash_openFile: nothing free descriptor"), std::string::npos);
    for (int32_t x : handles) pmo_mtd_file_close(x);

    EXPECT_EQ(pmo_mtd_create_file("setting/empty"), 0);
    EXPECT_EQ(mode_of("setting/empty"), 0600);
    EXPECT_EQ(pmo_mtd_delete_file("setting/f.txt"), 0);
    EXPECT_EQ(pmo_mtd_file_exist("setting/f.txt"), 0);
}

TEST_F(StoreFiles, CopiesFollowTheGenerationRules) {
    mkdir(at("flashDev/src").c_str(), 0700);
    mkdir(at("flashDev/src/sub").c_str(), 0700);
    mkdir(at("flashDev/dst").c_str(), 0700);
    write_raw("flashDev/src/X.2", bytes("newest"));
    write_raw("flashDev/src/sub/Y", bytes("y"));
    write_raw("flashDev/dst/X", bytes("stale"));

    EXPECT_EQ(pmo_mtd_copy("flashDev/src", "flashDev/dst"), 2);
    EXPECT_EQ(list("flashDev/dst"), (std::vector<std::string>{"X.1", "sub"}));
    EXPECT_EQ(read_raw("flashDev/dst/X.1"), bytes("newest"));
    EXPECT_EQ(read_raw("flashDev/dst/sub/Y"), bytes("y"));
    EXPECT_EQ(mode_of("flashDev/dst/sub"), 0700);
    EXPECT_EQ(mode_of("flashDev/dst/X.1"), 0600);

    EXPECT_EQ(pmo_mtd_copy("flashDev/src", "flashDev/dst/X.1"), -1) << "a folder onto a file";
    mkdir(at("flashDev/lost+found").c_str(), 0700);
    EXPECT_EQ(pmo_mtd_copy("flashDev/src", "flashDev/lost+found"), 0);
    EXPECT_EQ(list("flashDev/lost+found"), std::vector<std::string>{});
    // A folder copied into itself ends instead of descending for ever.
    EXPECT_EQ(pmo_mtd_copy("flashDev/src", "flashDev/src/sub"), 1);
    EXPECT_EQ(read_raw("flashDev/src/sub/X"), bytes("newest"));
}

TEST_F(StoreFiles, RemovingContentsKeepsTheFolderAndLostFound) {
    mkdir(at("setting/lost+found").c_str(), 0700);
    write_raw("setting/lost+found/kept", bytes("k"));
    mkdir(at("setting/deep").c_str(), 0700);
    write_raw("setting/deep/gone", bytes("g"));
    write_raw("setting/gone.1", bytes("g"));
    EXPECT_EQ(Flash_remove("setting/*"), 0);
    EXPECT_EQ(list("setting"), std::vector<std::string>{"lost+found"});
    EXPECT_TRUE(exists("setting/lost+found/kept"));
    EXPECT_EQ(Flash_remove("setting"), 0);
    EXPECT_TRUE(exists("setting/lost+found/kept")) << "a folder holding lost+found stays";
}

}  // namespace
