#pragma once
// A private data folder per test, and plain file helpers to look at what the stores wrote.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "storage/StorageLocation.h"

namespace pelm::testing {

// A test name made of a table case's `what`: "a file in its place" gives "a_file_in_its_place".
template <typename ParamInfo>
std::string caseName(const ParamInfo& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    std::filesystem::path root() const { return folder_.path().toStdString(); }
    StorageLocation location() const { return StorageLocation(root()); }
    std::filesystem::path file(const std::string& name) const { return root() / name; }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static void write(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // The files the stores moved aside, by name.
    std::vector<std::string> keptAside() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root())) {
            const auto name = entry.path().filename().string();
            if (name.find(".corrupt-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Makes every write under the data folder fail, also for root: the folder becomes a plain file.
    void makeDataFolderUnwritable() {
        const auto inner = root() / "data";
        write(inner, "not a folder");
        brokenLocation_ = StorageLocation(inner);
    }
    const StorageLocation& brokenLocation() const { return *brokenLocation_; }

private:
    QTemporaryDir folder_;
    std::optional<StorageLocation> brokenLocation_;
};

}  // namespace pelm::testing
