// Every input that once made a fuzz target fail runs through that target's
// body again here; each must now pass without a crash or a sanitizer report.
#include "fuzz/FuzzTargets.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TestNames.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One saved input and the name of the target that must run it.
struct Finding {
    std::string target;
    fs::path input;
};

// Each folder under the root is named after a target and holds that target's inputs. A plain file
// directly under the root would make the inner iterator throw.
std::vector<Finding> findings()
{
    std::vector<Finding> all;
    const fs::path root = MOLBRIN_FUZZ_REGRESSIONS;
    for (const auto& folder : fs::directory_iterator(root))
        for (const auto& input : fs::directory_iterator(folder.path()))
            all.push_back({folder.path().filename().string(), input.path()});
    return all;
}

class FuzzRegression : public ::testing::TestWithParam<Finding> { };

TEST_P(FuzzRegression, input_passes_its_target)
{
    const std::string bytes = readWholeFile(GetParam().input);
    // Points into bytes, which must stay alive until the target returns.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string& target = GetParam().target;
    if (target == "container_scan")
        fuzzContainerScan(data, bytes.size());
    else if (target == "archive_headers")
        fuzzArchiveHeaders(data, bytes.size());
    else if (target == "archive_extraction")
        fuzzArchiveExtraction(data, bytes.size());
    else if (target == "rar5_differential")
        fuzzRar5Differential(data, bytes.size());
    else if (target == "rar4_differential")
        fuzzRar4Differential(data, bytes.size());
    else
        FAIL() << "no fuzz target named " << target;
}

INSTANTIATE_TEST_SUITE_P(
    Findings, FuzzRegression, ::testing::ValuesIn(findings()), [](const ::testing::TestParamInfo<Finding>& info) {
        // GoogleTest needs unique test names made of letters, digits and underscores. The target
        // in front keeps equal file names from two folders apart.
        return parameterName(info.param.target + "_" + info.param.input.filename().string());
    });

}
