// EXIF kept as a hex profile in a PNG text chunk (as exiv2, and so GIMP, darktable,
// digiKam, Shotwell and gThumb, write it), and XMP kept in a compressed iTXt
// chunk: both give the findings an eXIf chunk or a plain packet would. The
// chunks are written here with zlib, in the form exiv2 writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "bounded_run.hpp"
#include "exif_builder.hpp"
#include "fixtures.hpp"
#include "png_chunks.hpp"
#include "picture/analyze.hpp"
#include "picture/exif_block.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/png_limits.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

using testing::Dir;
using testing::TextForm;
using testing::TiffBuilder;

// The explicit length keeps the two trailing nulls, which a plain string literal would cut off.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
// 48 + 51/60 + 24/3600 = 48.856667 and 2 + 21/60 + 3/3600 = 2.350833, shown to five places.
const std::string kParis = "Location: 48.85667, 2.35083";
// 52 + 30/60 = 52.5 and 13 + 24/60 + 36/3600 = 13.41; berlin() has no reference tags, and the
// cases still expect positive values.
const std::string kBerlin = "Location: 52.50000, 13.41000";

// The location exiv2 was given in the example: 48° 51' 24" N, 2° 21' 3" E.
std::string paris() {
  // GPS tags 1 to 4 are the latitude reference, latitude, longitude reference and longitude; the
  // seconds 2400/100 and 300/100 are 24 and 3.
  return TiffBuilder()
      .text(Dir::Gps, 1, "N").rationals(Dir::Gps, 2, {{48, 1}, {51, 1}, {2400, 100}})
      .text(Dir::Gps, 3, "E").rationals(Dir::Gps, 4, {{2, 1}, {21, 1}, {300, 100}})
      .build();
}

std::string berlin() {
  return TiffBuilder().rationals(Dir::Gps, 2, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, 4, {{13, 1}, {24, 1}, {36, 1}}).build();
}

// Only the labels, in order, so each case compares a whole list, and an empty list means nothing
// was found.
std::vector<std::string> labels(const std::string& file) {
  std::vector<std::string> out;
  for (const auto& f : exif_findings(file)) out.push_back(f.label);
  return out;
}

using Labels = std::vector<std::string>;

constexpr TextForm kForms[] = {TextForm::Plain, TextForm::Compressed, TextForm::International,
                               TextForm::InternationalCompressed};

TEST(PngRawProfile, EveryTextChunkFormAndBothNamesGiveTheLocation) {
  for (const TextForm form : kForms) {
    for (const char* keyword : {"Raw profile type exif", "Raw profile type APP1"}) {
      for (const bool header : {true, false}) {
        // substr(17) drops "Raw profile type " and keeps "exif" or "APP1" as the profile's name
        // line, so each keyword is paired with its matching name.
        const std::string text = testing::raw_profile_text(std::string_view(keyword).substr(17),
                                                            (header ? std::string(kExifHeader) : "") + paris());
        const std::string chunk = testing::text_chunk(form, keyword, text);
        const std::string where = std::string(testing::text_form_name(form)) + " \"" + keyword + "\"" +
                                  (header ? " with" : " without") + " the Exif header";
        // Each combination is tried once before the IDAT chunk and once after it.
        EXPECT_EQ(labels(testing::png_with_chunks(chunk)), Labels{kParis}) << where << ", before the pixels";
        EXPECT_EQ(labels(testing::png_with_chunks("", chunk)), Labels{kParis}) << where << ", after the pixels";
      }
    }
  }
}

TEST(PngRawProfile, TheExifChunkWinsAndOnlyTheFirstProfileIsRead) {
  const std::string paris_profile =
      testing::text_chunk(TextForm::Compressed, "Raw profile type exif",
                          testing::raw_profile_text("exif", std::string(kExifHeader) + paris()));
  const std::string berlin_profile =
      testing::text_chunk(TextForm::Compressed, "Raw profile type exif",
                          testing::raw_profile_text("exif", std::string(kExifHeader) + berlin()));
  // The eXIf chunk holds the TIFF data with no "Exif\0\0" header in front.
  const std::string berlin_exif = testing::png_chunk("eXIf", berlin());
  std::string bad_text = testing::raw_profile_text("exif", std::string(kExifHeader) + paris());
  // The middle of the text falls among the hex digits. The case below expects this profile to give
  // nothing, and the sound profile after it not to be tried.
  bad_text[bad_text.size() / 2] = 'x';
  const std::string bad_profile = testing::text_chunk(TextForm::Compressed, "Raw profile type exif", bad_text);
  const std::string comment = testing::text_chunk(TextForm::Compressed, "Comment", "a comment");
  // A chunk appended after IEND lies outside the PNG, and the case expects it to be ignored.
  std::string after_end = testing::png_with_chunks("");
  after_end += paris_profile;

  struct Case {
    const char* what;
    std::string file;
    Labels want;
  };
  // The eXIf chunk wins in every order and on either side of the pixels; with two profiles only
  // the first is read, even when it fails.
  const Case cases[] = {
      {"a profile, then an eXIf chunk", testing::png_with_chunks(paris_profile + berlin_exif), {kBerlin}},
      {"an eXIf chunk, then a profile", testing::png_with_chunks(berlin_exif + paris_profile), {kBerlin}},
      {"a profile before the pixels, an eXIf chunk after them", testing::png_with_chunks(paris_profile, berlin_exif),
       {kBerlin}},
      {"two profiles", testing::png_with_chunks(paris_profile + berlin_profile), {kParis}},
      {"a bad profile, then a sound one", testing::png_with_chunks(bad_profile + berlin_profile), {}},
      {"another text chunk, then a profile", testing::png_with_chunks(comment + paris_profile), {kParis}},
      {"a profile after the end", after_end, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.file), c.want) << c.what;
}

// An eXIf chunk is read past an "Exif\0\0" header, as a JPEG segment is; one that
// holds no TIFF structure gives way to the profile, wherever either lies.
TEST(PngExifChunk, AHeaderIsSkippedAndAChunkWithoutABlockGivesWayToTheProfile) {
  const std::string paris_profile =
      testing::text_chunk(TextForm::Compressed, "Raw profile type exif",
                          testing::raw_profile_text("exif", std::string(kExifHeader) + paris()));
  const auto exif = [](std::string_view data) { return testing::png_chunk("eXIf", data); };
  const std::string headed_berlin = exif(std::string(kExifHeader) + berlin());
  std::string wrong_order = berlin();
  wrong_order[2] = '\0';  // "II\0\0": not a TIFF structure

  struct Case {
    const char* what;
    std::string file;
    Labels want;
  };
  // Empty, header-only, text-only and wrong-magic eXIf chunks all give way to the profile. A
  // header repeated twice is skipped only once, so that case finds nothing.
  const Case cases[] = {
      {"an eXIf chunk with the Exif header", testing::png_with_chunks(headed_berlin), {kBerlin}},
      {"an eXIf chunk with the Exif header, after the pixels", testing::png_with_chunks("", headed_berlin), {kBerlin}},
      {"an eXIf chunk with the Exif header beside a profile", testing::png_with_chunks(paris_profile + headed_berlin),
       {kBerlin}},
      {"an empty eXIf chunk, then a profile", testing::png_with_chunks(exif("") + paris_profile), {kParis}},
      {"a profile, then an empty eXIf chunk", testing::png_with_chunks(paris_profile + exif("")), {kParis}},
      {"an eXIf chunk of the Exif header alone, then a profile",
       testing::png_with_chunks(exif(kExifHeader) + paris_profile), {kParis}},
      {"an eXIf chunk of text before the pixels, a profile after them",
       testing::png_with_chunks(exif("no block here"), paris_profile), {kParis}},
      {"an eXIf chunk whose block has no TIFF header, then a profile",
       testing::png_with_chunks(exif(wrong_order) + paris_profile), {kParis}},
      {"an eXIf chunk without a block, no profile", testing::png_with_chunks(exif("no block here")), {}},
      {"an eXIf chunk of the Exif header twice",
       testing::png_with_chunks(exif(std::string(kExifHeader) + std::string(kExifHeader) + berlin())), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.file), c.want) << c.what;

  // Whoever asks for the block gets the TIFF structure, the header left out.
  const std::string headed_file = testing::png_with_chunks(headed_berlin);
  const auto block = find_exif_block(headed_file);  // a view into the file's bytes
  ASSERT_TRUE(block.has_value());
  // Equal to berlin() exactly: the six header bytes are left out and the chunk's CRC is not taken
  // in.
  EXPECT_EQ(block->bytes(), berlin());
}

// "\n<name>\n<length right-aligned in 8>\n<hex>"
std::string profile(std::string_view name, std::size_t length, std::string_view hex) {
  // Unlike raw_profile_text, the declared length is passed separately from the hex, so cases can
  // state a wrong one. The digits stay unbroken on one line. A length of 123 gets five spaces;
  // nine or more digits get no padding.
  std::string n = std::to_string(length);
  return "\n" + std::string(name) + "\n" + std::string(n.size() < 8 ? 8 - n.size() : 0, ' ') + n + "\n" +
         std::string(hex);
}

// Lower-case, two digits per byte, with no line breaks.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(PngRawProfile, MalformedTextsGiveNothingAndTolerableOnesTheLocation) {
  const std::string block = std::string(kExifHeader) + paris();
  const std::size_t n = block.size();
  const std::string digits = hex(block);
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
  std::string spaced;  // white space of every kind between digits, even inside a byte
  // Digits with an odd index are followed by "\r\n", which falls between bytes. The others are
  // followed by " \t", which splits a byte's two digits.
  for (std::size_t i = 0; i < digits.size(); ++i) spaced += std::string(1, digits[i]) + (i % 3 ? "\r\n" : " \t");
  std::string bad_digit = digits;
  bad_digit[digits.size() / 2] = 'g';

  struct Case {
    const char* what;
    std::string text;
    bool located;
  };
  // Upper-case digits, white space anywhere, a missing leading newline and trailing text past the
  // declared length must still decode. Any bad digit, a length the hex cannot fill, an odd digit
  // count or a malformed length field must give nothing.
  const Case cases[] = {
      {"as exiv2 writes it", testing::raw_profile_text("exif", block), true},
      {"upper-case digits on one line", profile("exif", n, upper), true},
      {"white space between any two digits", profile("exif", n, spaced), true},
      {"no new line before the name", profile("exif", n, digits).substr(1), true},
      {"a declared length shorter than the hex: the rest is not read", profile("exif", n, digits + "00ff\nnot hex!"),
       true},
      {"a digit that is not hex", profile("exif", n, bad_digit), false},
      {"a declared length past the hex given", profile("exif", n + 1, digits), false},
      {"a declared length past any chunk", profile("exif", 99999999, digits), false},
      {"an odd number of digits", profile("exif", n, digits.substr(0, digits.size() - 1)), false},
      {"no length", "\nexif\n" + digits, false},
      {"a length glued to the digits", "\nexif\n" + std::to_string(n) + digits, false},
      {"a sign before the length", profile("exif", n, digits).replace(6, 8, "    -" + std::to_string(n)), false},
      {"an empty text", "", false},
      {"a name only", "\nexif\n", false},
  };
  for (const Case& c : cases) {
    for (const TextForm form : {TextForm::Plain, TextForm::Compressed}) {
      // Each text is tried in a tEXt and in a zTXt chunk.
      const std::string file = testing::png_with_chunks(testing::text_chunk(form, "Raw profile type exif", c.text));
      EXPECT_EQ(labels(file), c.located ? Labels{kParis} : Labels{}) << c.what << " in a " << testing::text_form_name(form);
    }
  }
}

// A text of exactly the chunk cap is read, one byte more is not, whether its
// extra white space comes between the digits or after them, and whether it is
// compressed or not.
TEST(PngRawProfile, TextsPastTheChunkCapAreNotRead) {
  const std::string sound = testing::raw_profile_text("exif", std::string(kExifHeader) + paris());
  // The sound text has to be shorter than the cap so that the padding can bring it exactly to the
  // cap.
  ASSERT_LT(sound.size(), kPngChunkLimit);
  for (const bool at_end : {false, true}) {
    for (const std::size_t size : {kPngChunkLimit, kPngChunkLimit + 1}) {
      std::string text = sound;
      // Searching from offset 8 skips the newlines at offsets 0 and 5 and finds the one ending the
      // length line at offset 14, so the padding goes in at 15.
      const std::size_t at = at_end ? text.size() : text.find('\n', 8) + 1;  // after the length line
      // The newlines make the text exactly `size` bytes, which shows that white space counts
      // toward the cap.
      text.insert(at, size - sound.size(), '\n');
      ASSERT_EQ(text.size(), size);
      for (const TextForm form : {TextForm::Plain, TextForm::Compressed}) {
        const std::string file = testing::png_with_chunks(testing::text_chunk(form, "Raw profile type exif", text));
        EXPECT_EQ(labels(file), size <= kPngChunkLimit ? Labels{kParis} : Labels{})
            << size << " bytes with the padding " << (at_end ? "after" : "before") << " the digits in a "
            << testing::text_form_name(form);
      }
    }
  }
}

// A packet holding the "<x:xmpmeta" marker; the cases below cut or hide that marker to show when a
// finding is given.
const std::string kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\""
    " xmpMM:DocumentID=\"gimp:docid:gimp:6c1c5b2e\"/>\n"
    " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

TEST(PngCompressedXmp, APacketInACompressedITxtChunkGivesOneFinding) {
  const auto xmp = [](std::string_view text) {
    return testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", text);
  };
  const std::string whole = xmp(kPacket);
  std::string cut = whole;
  // 8 bytes of length and type, 18 of keyword and its null, and 4 of flags put the stream's start
  // at offset 30.
  cut.replace(8 + 18 + 4, 20, 20, '\x55');  // the stream's first bytes, past its keyword and flags
  std::string not_png = testing::png_with_chunks(whole);
  // Changing the signature's second byte means the file is no longer read as a PNG at all.
  not_png[1] = 'Q';

  struct Case {
    std::string what;
    std::string file;
    std::size_t findings;
  };
  std::vector<Case> cases = {
      {"before the pixels", testing::png_with_chunks(whole), 1},
      {"after the pixels", testing::png_with_chunks("", whole), 1},
      {"after an XMP chunk without the marker", testing::png_with_chunks(xmp("<x:xmpmet") + whole), 1},
      {"beside a packet that is not compressed",
       testing::png_with_chunks(testing::text_chunk(TextForm::International, "XML:com.adobe.xmp", kPacket) + whole), 1},
      {"under another keyword", testing::png_with_chunks(testing::text_chunk(TextForm::InternationalCompressed, "Comment", kPacket)), 0},
      {"without the whole marker", testing::png_with_chunks(xmp("<x:xmpmet>")), 0},
      {"in a broken stream", testing::png_with_chunks(cut), 0},
      {"in a file that is not a PNG", not_png, 0},
  };
  // The marker across the border of two inflated pieces of 64 KiB, at every cut.
  for (std::size_t before = 1; before < 10; ++before) {
    // The packet begins `before` bytes short of 64 KiB: with before 3 there are 65533 spaces, and
    // the packet starts at offset 65533.
    const std::string text = std::string((64u << 10) - before, ' ') + kPacket;
    cases.push_back({"across pieces, " + std::to_string(before) + " bytes before the border",
                     testing::png_with_chunks(xmp(text)), 1});
  }
  for (const Case& c : cases) {
    const auto found = xmp_findings(c.file);
    EXPECT_EQ(found.size(), c.findings) << c.what;
    // Every finding, whatever its source, is of kind "xmp".
    for (const auto& f : found) EXPECT_EQ(f.kind, "xmp") << c.what;
  }
}

// The whole analysis of a picture edited by such a program gives both findings;
// one whose profile is past the cap is analysed as well, without a location.
TEST(PngRawProfile, TheAnalysisGivesTheLocationAndTheXmp) {
  const std::string profile_text = testing::raw_profile_text("exif", std::string(kExifHeader) + paris());
  const std::string chunks =
      testing::text_chunk(TextForm::Compressed, "Raw profile type exif", profile_text) +
      testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", kPacket);
  std::string too_long = profile_text;
  // Appending kPngChunkLimit newlines puts the text past the cap, whatever the profile's own size.
  too_long.append(kPngChunkLimit, '\n');
  const std::string over_cap = testing::text_chunk(TextForm::Compressed, "Raw profile type exif", too_long);

  lomarin::testing::TempDir dir;
  for (const auto& [name, extra, want] :
       {std::tuple{"edited.png", chunks, std::vector<std::string>{"gps " + kParis, "xmp Editing history (XMP)"}},
        std::tuple{"over-cap.png", over_cap, std::vector<std::string>{}}}) {
    std::string png = fixtures::png(64, 64, 0, 8, std::vector<std::uint8_t>(64 * 64, 200));
    // 8 + 25 is the signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4
    // of CRC.
    png.insert(8 + 25, extra);  // after the signature and the header chunk
    fixtures::write(dir.path() / name, png);
    auto r = analyze_picture((dir.path() / name).string(), picture_engines(), testing::kAmpleTimes);
    ASSERT_TRUE(r.ok()) << name;
    std::vector<std::string> metadata;
    // Only gps and xmp findings are kept, so other findings from the analysis do not affect the
    // comparison.
    for (const Finding& f : r->findings)
      if (f.kind == "gps" || f.kind == "xmp") metadata.push_back(f.kind + " " + f.label);
    // The over-cap file must still be analysed (r.ok() above), but with no location and no XMP
    // finding.
    EXPECT_EQ(metadata, want) << name;
  }
}

}  // namespace
}  // namespace lomarin::picture
