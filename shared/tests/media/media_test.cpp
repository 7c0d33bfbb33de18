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

TEST(Media, UploadTypesKeepOnlyTokenHalves) {
    struct Case {
        std::optional<std::string> header;
        std::string type;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Image/PNG; charset=x", "image/png"},
             {" application/vnd.api+json ", "application/vnd.api+json"},
             {"image/svg+xml", "image/svg+xml"},
             {"png", "application/octet-stream"},
             {"image/", "application/octet-stream"},
             {"image/png/x", "application/octet-stream"},
             {"image/*", "application/octet-stream"},
             {"text/x_y", "application/octet-stream"},
             {"image/p\xc3\xa9g", "application/octet-stream"},
             {std::nullopt, "application/octet-stream"},
         })
        EXPECT_EQ(media::upload_type(c.header), c.type) << c.header.value_or("(none)");
    EXPECT_FALSE(media::is_type_token(""));
    EXPECT_TRUE(media::is_media("video/webm"));
    EXPECT_FALSE(media::is_media("image/svg+xml"));
}

TEST(Media, OneByteRangeOfAFile) {
    using media::ByteRange;
    struct Case {
        std::string value;
        std::uint64_t size;
        std::optional<ByteRange> range;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"bytes=0-", 1000, ByteRange{0, 999}},
             {" bytes=10-19 ", 1000, ByteRange{10, 19}},
             {"bytes=+5-5000", 1000, ByteRange{5, 999}},
             {"bytes=-100", 1000, ByteRange{900, 999}},
             {"bytes=-5000", 1000, ByteRange{0, 999}},
             {"bytes=1000-", 1000, std::nullopt},
             {"bytes=20-10", 1000, std::nullopt},
             {"bytes=-0", 1000, std::nullopt},
             {"bytes=0-1,5-6", 1000, std::nullopt},
             {"bytes=0-", 0, std::nullopt},
             {"items=0-1", 1000, std::nullopt},
             {"bytes=x-", 1000, std::nullopt},
             {"bytes=5", 1000, std::nullopt},
             {"bytes=99999999999999999999-", 1000, std::nullopt},
         })
        EXPECT_EQ(media::parse_range(c.value, c.size), c.range) << c.value;
}
