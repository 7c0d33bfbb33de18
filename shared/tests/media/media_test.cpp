// Which files an agent may show, told from their first bytes and their size, and the names they
// are stored under.
#include "shared/src/media/media.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace nubo;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(Media, TheTypeComesFromTheFirstBytesOnly) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> mime;
    };
    for (const auto& c : {Case{kPng, "image/png"}, Case{kPng.substr(0, 7), std::nullopt},
                          Case{"\xff\xd8\xff", "image/jpeg"}, Case{"GIF89a", "image/gif"}, Case{"GIF87", std::nullopt},
                          Case{"RIFF1234WEBP", "image/webp"}, Case{"glTF", "model/gltf-binary"},
                          Case{"\x1a\x45\xdf\xa3", "video/webm"}, Case{std::string("\0\0\0\0ftypqt  ", 12), "video/quicktime"},
                          Case{std::string("\0\0\0\0ftypisom", 12), "video/mp4"},
                          Case{std::string("\0\0\0\0ftypiso", 11), std::nullopt}, Case{"plain text", std::nullopt}}) {
        EXPECT_EQ(media::sniff(c.bytes), c.mime) << c.bytes;
    }
}

TEST(Media, EachKindHasItsSizeLimit) {
    EXPECT_TRUE(media::checked(kPng + std::string(media::kImageLimit - kPng.size(), 'x')));
    auto big = media::checked(kPng + std::string(media::kImageLimit - kPng.size() + 1, 'x'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().what(), "the file is larger than 10 MB");
    auto model = "glTF" + std::string(20 * 1024 * 1024, 'x');
    EXPECT_EQ(media::checked(model).value(), "model/gltf-binary");
    EXPECT_EQ(media::checked("glTF" + std::string(media::kVideoLimit, 'x')).error().what(),
              "the file is larger than 25 MB");
}

TEST(Media, StoredNamesArePlainFileNames) {
    struct Case {
        std::string_view name, mime, stored;
    };
    for (const auto& c : {Case{"a/b/clip.mov?sig=1#t", "video/quicktime", "clip.mov"},
                          Case{"a/b/../../x.png", "image/png", "x.png"}, Case{"C:\\shots\\x.png", "image/png", "x.png"},
                          Case{"", "image/png", "screenshot.png"}, Case{"...", "video/webm", "recording.webm"},
                          Case{"my clip", "video/mp4", "my clip.mp4"}, Case{".hidden", "image/gif", "hidden.gif"},
                          Case{"scene", "model/gltf-binary", "scene.mp4"}, Case{"réunion.png", "image/png", "runion.png"}}) {
        EXPECT_EQ(media::file_name(c.name, c.mime), c.stored) << c.name;
    }
    EXPECT_EQ(media::file_name(std::string(300, 'n') + ".gif", "image/png"), std::string(100, 'n') + ".png")
        << "cut to 100 characters before its own extension is seen";
}

}  // namespace

TEST(Media, AttachmentsAreSavedUnderTheirUploadIdAndASafeName) {
    const auto id = core::parse_uuid("0f0e0d0c-0b0a-4908-8706-050403020100").value();
    const std::string prefix = core::to_string(id) + "-";
    struct Case {
        std::string name;
        std::string mime;
        std::string file;
    };
    for (const auto& c : {Case{"C:\\Users\\me\\Report Q3.pdf", "application/pdf", "Report Q3.pdf"},
                          Case{"notes", "text/plain", "notes.bin"}, Case{"", "audio/mpeg", "attachment.mp3"},
                          Case{"x.verylongext", "application/zip", "x.verylongext.zip"},
                          Case{"..", "audio/x-flac", "attachment.flac"}, Case{"archive.tar.gz", "", "archive.tar.gz"},
                          Case{"../../etc/passwd", "text/plain", "passwd.bin"},
                          Case{std::string(200, 'a'), "video/quicktime", std::string(64, 'a') + ".mov"}}) {
        EXPECT_EQ(media::attachment_file_name(id, c.name, c.mime), prefix + c.file) << c.name;
    }
}

TEST(Media, TheAttachedFilesNoteListsSavedAndSkippedFiles) {
    EXPECT_EQ(media::attached_files_note({}, {}), std::nullopt);
    auto both = media::attached_files_note({{"/r/a.txt", "text/plain"}, {"/r/b.png", "image/png"}}, {"big.mov"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->starts_with("[attached files saved on disk] Your own tools cannot open them."));
    EXPECT_TRUE(both->ends_with("get_upload.\n- /r/a.txt (text/plain)\n- /r/b.png (image/png)\n"
                                "(attached file big.mov was too large to save here, over 10 MB)"));
    EXPECT_EQ(media::attached_files_note({}, {"big.mov"}),
              "(attached file big.mov was too large to save here, over 10 MB)");
}
