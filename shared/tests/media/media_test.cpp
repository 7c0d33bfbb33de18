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
