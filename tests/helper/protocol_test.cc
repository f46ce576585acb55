/*
 * Checks the helper protocol's byte format, in which encode writes requests and clean results as
 * little-endian 64-bit counts and lengths followed by UTF-8 text, and the decode functions read it
 * back. The le64, le32 and text helpers build expected bytes by hand so that layouts are compared
 * byte for byte. A SidecarRequest starts with a 4-byte variant index, and decode_helper_request
 * tries that form before a bare ElevatedCleanRequest. CleanResultWriter builds a result step by
 * step, and its pieces must join to the bytes of the whole record.
 */
#include "helper/protocol.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::protocol {
namespace {

using ::testing::ElementsAre;

// Emits the eight bytes of v lowest first, so 0x0102 gives 02 01 followed by six zero bytes.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
// Keeps only the low four bytes, which is the width of the variant index that leads a
// SidecarRequest.
std::string le32(std::uint32_t v) { return le64(v).substr(0, 4); }
// A text on the wire is its byte length as le64 followed by the raw bytes, so "/a" takes 10 bytes.
std::string text(std::string_view s) { return le64(s.size()) + std::string(s); }

TEST(Protocol, OnePathRequestIsTheDocumented26Bytes) {
  const auto bytes = encode(ElevatedCleanRequest{{"/a"}, {}});
  ASSERT_TRUE(bytes.has_value());
  // The 26 bytes are 8 for the path count 1, 8 for the length 2, 2 for "/a", and 8 for the count 0
  // of the empty second list.
  const std::string expected("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0/a\0\0\0\0\0\0\0\0", 26);
  EXPECT_EQ(*bytes, expected);
}

TEST(Protocol, CleanResultLayout) {
  engine::CleanResult result;
  result.removed = {"/r"};
  result.failed = {{"/f", "boom"}};
  result.bytes_freed = 0x0102030405060708;
  // The removed list comes first, then the failed path and message pairs, then bytes_freed; each
  // list is led by its count.
  EXPECT_EQ(encode(result).value(),
            le64(1) + text("/r") + le64(1) + text("/f") + text("boom") + le64(0x0102030405060708));
}

TEST(Protocol, RecordsSurviveARoundTrip) {
  const ElevatedCleanRequest elevated{{"/x/y", "/ü/z"}, {"/x"}};
  const ManagedCleanRequest managed{"docker", {"dangling_images", "build_cache"}};
  engine::CleanResult result;
  result.removed = {"/a", "/b"};
  // An empty failure message must also round-trip, as a zero length with no bytes after it.
  result.failed = {{"/c", "Permission denied (os error 13)"}, {"input", ""}};
  // With all 64 bits set, any lost high byte would show up.
  result.bytes_freed = ~std::uint64_t{0};

  EXPECT_EQ(decode_elevated_clean_request(encode(elevated).value()).value(), elevated);
  EXPECT_EQ(decode_managed_clean_request(encode(managed).value()).value(), managed);
  EXPECT_EQ(decode_clean_result(encode(result).value()).value(), result);
  EXPECT_EQ(decode_clean_result(encode(engine::CleanResult{}).value()).value(),
            engine::CleanResult{});
  for (const SidecarRequest& request : {SidecarRequest(elevated), SidecarRequest(managed)}) {
    const std::string bytes = encode(request).value();
    // The first four bytes hold the variant index as le32, so the type is known before the body is
    // read.
    EXPECT_EQ(bytes.substr(0, 4), le32(static_cast<std::uint32_t>(request.index())));
    EXPECT_EQ(decode_sidecar_request(bytes).value(), request);
  }
}

TEST(Protocol, WritersRefuseTextThatIsNotUtf8) {
  const std::string kInvalid = "path contains invalid UTF-8 characters";
  engine::CleanResult removed_bad;
  removed_bad.removed = {"/ok", "/bad\xff"};
  engine::CleanResult failed_bad;
  // \xc3 opens a two-byte sequence that the string ends before it is complete.
  failed_bad.failed = {{"/bad\xc3", "x"}};
  EXPECT_EQ(encode(removed_bad).error(), kInvalid);
  EXPECT_EQ(encode(failed_bad).error(), kInvalid);
  EXPECT_EQ(encode(ElevatedCleanRequest{{"/ok"}, {"/bad\xff"}}).error(), kInvalid);
  EXPECT_EQ(encode(SidecarRequest(ElevatedCleanRequest{{"/bad\xff"}, {}})).error(), kInvalid);
}

// The helper builds its answer entry by entry and writes it in pieces; the bytes must be
// those of the whole record, with later failures after the earlier ones.
TEST(Protocol, AnswerBuiltEntryByEntryEncodesLikeTheWholeRecord) {
  engine::CleanResult part;
  part.removed = {"/a", "/b"};
  part.failed = {{"/b/x", "Permission denied (os error 13)"}};
  part.bytes_freed = 7;
  CleanResultWriter answer, rejections;
  answer.reserve_removed(64);
  answer.append(part);
  answer.removed("/c");
  answer.freed(5);
  rejections.failed("rel", "Path is not absolute: rel");
  answer.append_failed(std::move(rejections));

  engine::CleanResult whole = part;
  whole.removed.push_back("/c");
  whole.failed.emplace_back("rel", "Path is not absolute: rel");
  // The 7 from part plus the 5 from freed gives 12, and the rejection goes after part's own
  // failure.
  whole.bytes_freed = 12;
  const auto pieces = answer.pieces();
  ASSERT_TRUE(pieces.has_value());
  std::string joined;
  for (std::string_view piece : *pieces) joined += piece;
  EXPECT_EQ(joined, encode(whole).value());
  EXPECT_EQ(answer.finish().value(), joined);

  CleanResultWriter only_rejections, bad;
  only_rejections.append_failed(std::move(answer));
  // The failures taken over from answer keep their order: part's failure first, then the
  // rejection.
  EXPECT_EQ(decode_clean_result(only_rejections.finish().value()).value().failed, whole.failed);
  bad.removed("/ok");
  bad.failed("/bad\xff", "m");
  // The invalid path is reported when pieces is called, with the same text that encode uses.
  EXPECT_EQ(bad.pieces().error(), "path contains invalid UTF-8 characters");
}

TEST(Protocol, DecoderFailureTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string eof = "io error: unexpected end of file";
  // Each case is a cut or malformed clean result; le64(7).substr(0, 3) stops three bytes into
  // bytes_freed, and in "/ab\xff" the bad byte sits at index 3.
  const std::vector<Case> cases = {
      {"empty answer", "", eof},
      {"cut inside the first count", std::string(5, '\0'), eof},
      {"cut inside bytesFreed", le64(0) + le64(0) + le64(7).substr(0, 3), eof},
      {"text longer than the data", le64(1) + le64(10) + "abc", "io error: "},
      {"text length near 2^64", le64(1) + le64(~std::uint64_t{0}) + "abc", "io error: "},
      {"failed count above the pairs present",
       le64(0) + le64(3) + text("/a") + text("m") + text("/b") + text("n"), eof},
      {"huge list count, no elements", le64(std::uint64_t{1} << 62), eof},
      {"invalid byte", le64(1) + text("/ab\xff"),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3"},
      {"bad continuation", le64(1) + text("/\xe2\x82z"),
       "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 1"},
      {"sequence cut by the end of the text", le64(1) + text("/x\xe2\x82"),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_clean_result(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(Protocol, TrailingBytesAreIgnored) {
  engine::CleanResult result;
  result.removed = {"/a"};
  result.bytes_freed = 9;
  // Bytes after a complete record are left unread and cause no error.
  EXPECT_EQ(decode_clean_result(encode(result).value() + "trailing junk").value(), result);
  const ElevatedCleanRequest request{{"/a"}, {"/a"}};
  EXPECT_EQ(decode_elevated_clean_request(encode(request).value() + std::string(3, '\x01')).value(),
            request);
}

// The helper reads a SidecarRequest first and the bare request second; the bare form the
// application sends must never be taken for a managed request.
TEST(Protocol, HelperRequestReadingOrder) {
  const ElevatedCleanRequest one{{"/a"}, {}};
  const ElevatedCleanRequest two{{"/a", "/b"}, {"/a"}};
  // A one-path bare request opens with le32(1) and then zeros, which looks like a nonzero variant
  // index, yet it must come back as an ElevatedCleanRequest.
  for (const auto& bare : {one, two}) {
    const auto decoded = decode_helper_request(encode(bare).value());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(std::get<ElevatedCleanRequest>(*decoded), bare);
  }
  const ManagedCleanRequest managed{"docker", {"dangling_images"}};
  EXPECT_EQ(decode_helper_request(encode(SidecarRequest(managed)).value()).value(),
            SidecarRequest(managed));

  // Index 2 is no SidecarRequest; the same bytes are then a bare request of 2 paths.
  const std::string index2 = le32(2) + le32(0) + text("/p") + text("/q") + le64(0);
  EXPECT_FALSE(decode_sidecar_request(index2).has_value());
  // le32(2) followed by le32(0) equals le64(2), so the fallback reads a path count of 2, then the
  // two texts and a zero count.
  const auto fallback = decode_helper_request(index2);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_THAT(std::get<ElevatedCleanRequest>(*fallback).paths, ElementsAre("/p", "/q"));

  EXPECT_FALSE(decode_helper_request("").has_value());
}

}  // namespace
}  // namespace kestrune::protocol
