// The image buffer on a fresh virtual PC and a scratch directory, for the
// loader, identity-check and firmware-tool tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "commands.h"
#include "e2e_util.h"
#include "image.h"
#include "vpc_fixture.h"

// Each test gets an IMAGE_BUF_SIZE buffer in bptr from host_farmalloc and its own scratch
// directory; TearDown removes the directory before VpcTest tears down.
class ImageTest : public VpcTest {
protected:
    void SetUp() override
    {
        VpcTest::SetUp();
        bptr = host_farmalloc(IMAGE_BUF_SIZE);
        ASSERT_FALSE(far_is_null(bptr));
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->test_suite_name()) + "-" + t->name();
        // Parameterized names contain '/': suite Rules/IdCheck with test DecidesAndReports/Exact
        // gives Rules-IdCheck-DecidesAndReports-Exact, a single path component.
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = e2e::scratch_dir(name);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        VpcTest::TearDown();
    }

    uint8_t* image() { return host_mem(bptr); }
    // This is a copy, so comparing it after a later load sees the buffer as it stood when it was
    // taken.
    std::vector<uint8_t> image_copy() { return std::vector<uint8_t>(image(), image() + IMAGE_BUF_SIZE); }
    std::string scratch(const std::string& name) const { return dir_ + "/" + name; }

    std::string write_file(const std::string& name, const std::string& bytes)
    {
        std::string p = scratch(name);
        // Binary mode writes CR and 0x1A bytes unchanged. The temporary stream closes at the end
        // of the statement, so the file is complete when the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Loads `path` with file_to_buffer, as the update sequence does.
    int16_t load(const std::string& path)
    {
        // filename is the global that the loader opens; a path longer than sizeof filename - 1
        // characters is cut short.
        std::strncpy(filename, path.c_str(), sizeof filename - 1);
        return file_to_buffer(bptr);
    }

    // Checks `path` with hex_file_check, as the update sequence does first.
    int16_t check(const std::string& path)
    {
        std::strncpy(filename, path.c_str(), sizeof filename - 1);
        return hex_file_check();
    }

private:
    std::string dir_;
};

inline std::string fixture(const std::string& name)
{
    return std::string(ZORIM_SOURCE_DIR) + "/tests/fixtures/hex/" + name;
}

// command -v exits with 0 only when srec_cat is found on the PATH.
inline bool have_srec_cat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

inline std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// "" when equal, otherwise where and how two images first differ.
inline std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    // The size is checked first so the loop's indexing stays within both vectors; the offset is
    // printed padded to five hex digits.
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "offset 0x%05zX holds 0x%02X instead of 0x%02X", i, got[i], want[i]);
            return buf;
        }
    }
    return "";
}
