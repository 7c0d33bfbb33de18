// The files through which credentials reach a job: a granted Vertex credential file and Claude
// Code's user settings.
#include "agent/src/remote_runner/job_environment.hpp"

#include "shared/src/runners/job.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace nubo::remote_runner {
namespace {

namespace fs = std::filesystem;
using nubo::testing::ScopedEnv;

constexpr std::string_view kModels = R"(providers:
  google-vertex:
    api: google-vertex
    headers:
      x-goog-user-project: proj-1
    models:
      - id: gemini-2.5-pro
)";

fs::path credentials_in(const fs::path& folder, fs::perms mode) {
    fs::create_directories(folder);
    auto file = folder / "application_default_credentials.json";
    std::ofstream(file) << "{}";
    fs::permissions(file, mode);
    return file;
}

TEST(JobEnvironment, AVertexGrantIsAPrivateOwnerFileBesideGcloudUnderConfig) {
    nubo::testing::TempDir dir;
    auto home = fs::canonical(dir.path());
    ScopedEnv home_env("HOME", home.string());
    auto in_gcloud = credentials_in(home / ".config" / "gcloud", fs::perms::owner_read | fs::perms::owner_write);
    auto copy = credentials_in(home / ".config" / "nubo-vertex", fs::perms::owner_read | fs::perms::owner_write);
    auto shared = credentials_in(home / ".config" / "shared", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto job_for = [&](const fs::path& file) {
        runners::RunnerJob job;
        job.kind = "task";
        job.cli = "omp";
        job.is_private = true;
        job.model = "google-vertex/gemini-2.5-pro";
        job.omp_models = std::string(kModels);
        job.vertex_adc_path = file.string();
        job.environment = {{"GOOGLE_APPLICATION_CREDENTIALS", file.string()}, {"GOOGLE_CLOUD_PROJECT", "proj-1"},
                           {"GOOGLE_CLOUD_LOCATION", "global"}};
        return job;
    };
    auto check = [&](const runners::RunnerJob& job, bool own_mac = true) {
        auto got = vertex_adc_file(job, job.environment, own_mac, false, false);
        if (!got) return got.error().what();
        return *got ? (*got)->string() : std::string("<none>");
    };
    EXPECT_EQ(check(job_for(copy)), copy.string());
    EXPECT_EQ(check(job_for(in_gcloud)), "invalid Vertex credential file grant");
    EXPECT_EQ(check(job_for(shared)), "Vertex credential file grant must name a private owner file");
    EXPECT_EQ(check(job_for(copy), false), "runner job contains an invalid Vertex credential file grant");
    auto quick = job_for(copy);
    quick.kind = "quick";
    EXPECT_EQ(check(quick), "runner job contains an invalid Vertex credential file grant");
    auto plain = job_for(copy);
    plain.vertex_adc_path.reset();
    EXPECT_EQ(check(plain), "<none>");
    EXPECT_EQ(vertex_adc_file(job_for(in_gcloud), job_for(in_gcloud).environment, true, false, true).value(), std::nullopt);
}

TEST(JobEnvironment, ClaudeSettingsAJobCouldWriteAreMovedAside) {
    nubo::testing::TempDir dir;
    ScopedEnv config("CLAUDE_CONFIG_DIR", dir.path().string());
    EXPECT_TRUE(protect_user_settings());  // no file: nothing to do
    auto file = dir.path() / "settings.json";
    std::ofstream(file) << "{}";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    ASSERT_TRUE(protect_user_settings());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    fs::remove(file);
    fs::create_symlink(dir.path() / "elsewhere.json", file);
    ASSERT_TRUE(protect_user_settings());
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    std::size_t moved = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        moved += entry.path().filename().string().starts_with("settings.json.untrusted-") ? 1 : 0;
    EXPECT_EQ(moved, 1u);
}

}  // namespace
}  // namespace nubo::remote_runner
