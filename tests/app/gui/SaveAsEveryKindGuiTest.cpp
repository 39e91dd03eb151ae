// File > Save As through the frame's command, for every kind of image at a real size
// (1001 x 1500 pixels at 300 dpi) and every extension a user may type, in both cases: the
// extension of the name decides what is written, whatever type the list shows, or the
// dialog says plainly that this kind of image cannot be saved so and writes nothing. Each
// file written is read back by an outside reader (tiffinfo, identify, pdfimages,
// opj_decompress), its format and depth checked against what the image is.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/FrameCommands.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/OutputOptionDlgs.h"
#include "common/ResourceIds.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/KeepMessageText.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/SaveAsReplies.h"

namespace {

namespace fs = std::filesystem;
using orbtest::QualityReply;
using orbtest::SaveAsReply;
using orbtest::Shell;

enum class Kind { Colour, Grey, Palette16, Palette256, Bilevel };

struct KindSetup {
  Kind kind;
  const char* name;
  const char* source;   // the file ImageMagick makes
  const char* options;  // ImageMagick's options for that kind
  int imageKind;        // what the program must take it for
  const char* kindName; // the kind's name in the refusal
};

const KindSetup kKinds[] = {
    {Kind::Colour, "Colour", "colour.tif", "gradient:red-blue -type TrueColor -depth 8", IK_RGB, "RGB Color"},
    {Kind::Grey, "Grey", "grey.tif", "gradient:white-black -colorspace Gray -type Grayscale -depth 8", IK_GREY,
     "Grayscale"},
    {Kind::Palette16, "Palette16", "pal16.png", "gradient:red-blue -colors 16 -type Palette", IK_PALETTE16,
     "16 Colors"},
    {Kind::Palette256, "Palette256", "pal256.tif", "-seed 7 plasma:fractal -colors 200 -type Palette -depth 8",
     IK_PALETTE256, "256 Colors"},
    {Kind::Bilevel, "Bilevel", "bw.tif", "gradient:white-black -threshold 50% -type Bilevel -depth 1", IK_BW, "Black/White"},
};

// What an outside reader must find in the file written for a typed extension; "" when the
// dialog must refuse it.
struct Expected {
  const char* reader;   // "tiffinfo", "identify", "pdfimages", "opj"
  const char* facts;    // ';'-separated texts the reader's answer holds
  int quality;          // the quality dialog's kind opened first (0: none)
};

// Written as uncompressed TIFF: the list shows a type that is no TIFF, so the first TIFF
// type of the kind's list (Part of every kind's list: "TIFF Uncompressed").
Expected TiffOf(Kind k) {
  switch (k) {
    case Kind::Colour:
      return {"tiffinfo", "Compression Scheme: None;Bits/Sample: 8;Samples/Pixel: 3;Photometric Interpretation: RGB", 0};
    case Kind::Grey:
      return {"tiffinfo", "Compression Scheme: None;Bits/Sample: 8;Samples/Pixel: 1;min-is-black", 0};
    case Kind::Palette16:
      return {"tiffinfo", "Compression Scheme: None;Bits/Sample: 4;Samples/Pixel: 1;palette color", 0};
    case Kind::Palette256:
      return {"tiffinfo", "Compression Scheme: None;Bits/Sample: 8;Samples/Pixel: 1;palette color", 0};
    case Kind::Bilevel:
      return {"tiffinfo", "Compression Scheme: None;Bits/Sample: 1;Samples/Pixel: 1", 0};
  }
  return {};
}

// The expectation for a lower-case extension; nullptr reader: refused.
Expected ExpectedFor(Kind k, const std::string& ext) {
  const bool colour = k == Kind::Colour, grey = k == Kind::Grey;
  if (ext == ".tif" || ext == ".tiff") return TiffOf(k);
  if (ext == ".jpg" || ext == ".jpeg") {
    if (colour) return {"identify", "JPEG 1001 1500 sRGB 8", 1};
    if (grey) return {"identify", "JPEG 1001 1500 Gray 8", 5};
    return {};
  }
  if (ext == ".jp2") {
    if (colour) return {"opj", "PPM 1001 1500 sRGB 8", 6};
    return {};
  }
  if (ext == ".png") {
    // PNG colour types: 2 truecolour, 0 grey, 3 indexed; then the bit depth.
    if (colour) return {"identify", "PNG 1001 1500 2 8", 0};
    if (grey) return {"identify", "PNG 1001 1500 0 8", 0};
    if (k == Kind::Palette16) return {"identify", "PNG 1001 1500 3 4", 0};
    if (k == Kind::Palette256) return {"identify", "PNG 1001 1500 3 8", 0};
    return {};
  }
  if (ext == ".pdf") {
    if (colour) return {"pdfimages", "1001 1500 rgb 3 8 jpeg", 2};
    if (grey) return {"pdfimages", "1001 1500 gray 1 8 jpeg", 4};
    if (k == Kind::Bilevel) return {"pdfimages", "1001 1500 gray 1 1 ccitt", 0};
    return {};
  }
  return {};  // ".bmp": Save As offers no BMP for any kind
}

// The type the list shows while the name says another: PNG where the kind has it (the
// list left at PNG), else the first; one that is not the type the extension names.
int ShownTypeFor(Kind k, const std::string& ext) {
  switch (k) {
    case Kind::Colour: return ext == ".png" ? 0 : 3;     // JPEG, else PNG
    case Kind::Grey: return ext == ".png" ? 0 : 2;       // JPEG, else PNG
    case Kind::Palette16:
    case Kind::Palette256: return ext == ".png" ? 1 : 0; // TIFF, else PNG
    case Kind::Bilevel: return ext == ".pdf" ? 1 : 0;    // TIFF, else PDF G4
  }
  return 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(const std::string& facts) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= facts.size()) {
    const size_t end = std::min(facts.find(';', at), facts.size());
    if (end > at) out.push_back(facts.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// What the outside reader says of `path`, in the form the expectations are written in.
std::string ReadBack(const std::string& reader, const std::string& path) {
  if (reader == "tiffinfo") return Shell("tiffinfo '" + path + "' 2>&1");
  if (reader == "identify") {
    const std::string format = Shell("identify -format '%m' '" + path + "' 2>&1");
    if (format == "PNG")
      return Shell("identify -format '%m %w %h %[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]' '" + path +
                   "' 2>&1");
    return Shell("identify -format '%m %w %h %[colorspace] %z' '" + path + "' 2>&1");
  }
  if (reader == "pdfimages") {
    // page num type width height color comp bpc enc ...: the one image's line, its
    // columns from the width to the coding, one blank apart.
    return Shell("pdfimages -list '" + path + "' 2>&1 | awk 'NR==3 {print $4, $5, $6, $7, $8, $9} END {print NR-2 \" images\"}'");
  }
  if (reader == "opj") {
    // Decoded by the JPEG 2000 library's own tool into a portable pixmap (a grey image
    // comes out as a grey map), which identify then names.
    const std::string out = path + ".decoded.ppm";
    const std::string said = Shell("opj_decompress -i '" + path + "' -o '" + out + "' 2>&1");
    const std::string facts = Shell("identify -format '%m %w %h %[colorspace] %z' '" + out + "' 2>&1");
    fs::remove(out);
    return facts + "\n" + said;
  }
  return {};
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class SaveAsEveryKind : public orbtest::MainFrameFixture, public ::testing::WithParamInterface<KindSetup> {
 protected:
  void SetUp() override {
    StartFrame({.size = wxSize(1280, 800)});
    const KindSetup& k = GetParam();
    source_ = Path(k.source);
    ASSERT_EQ(std::system(("convert -size 1001x1500 " + std::string(k.options) +
                           " -density 300 -units PixelsPerInch '" + source_ + "'")
                              .c_str()),
              0);
    out_ = Path("out");
    fs::create_directory(out_);
  }

  // The source opened in a document of its own, made the active one, with a version a
  // tool made (so there is something to save and the working image is not the file).
  COrbalonDoc* Open() {
    COrbalonDoc* doc = OpenSilently(source_);
    if (!doc) return nullptr;
    orbtest::PumpUntil([] { return false; }, 10);
    if (wxView* v = doc->GetFirstView()) v->Activate(true);
    doc->WorkingImage()->edited = 1;
    return doc;
  }
  void Close(COrbalonDoc* doc) {
    doc->SetDiscardChanges(true);
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  }
  // File > Save As, as the menu sends it to the frame.
  void SaveAsCommand() {
    wxCommandEvent e(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kSaveAs));
    e.SetEventObject(frame_);
    frame_->ProcessWindowEvent(e);
  }

  // One typed name: written as `want` says, or refused with the message.
  void SaveTyped(const std::string& typed, int shownType, const Expected& want) {
    SCOPED_TRACE(typed + " with type " + std::to_string(shownType) + " shown");
    COrbalonDoc* doc = Open();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->WorkingImage()->kind, GetParam().imageKind);
    ASSERT_EQ(doc->WorkingImage()->width, 1001);
    ASSERT_EQ(doc->WorkingImage()->height, 1500);
    const std::string target = out_ + "/" + typed;
    const std::set<std::string> before = Listing(out_);
    const wxString title = doc->GetTitle();
    const wxString path = wxString::FromUTF8(target);
    if (!want.reader) {
      wxString said;
      wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(path, shownType), orbtest::KeepMessageText(&said, "the refusal"),
                    wxExpectModal<wxFileDialog>(path, wxID_CANCEL));
      const std::string text = said.utf8_string();
      const std::string ext = fs::path(typed).extension().string();
      EXPECT_NE(text.find("This " + std::string(GetParam().kindName) + " image cannot be saved as a " + ext + " file"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("  "), std::string::npos) << text;
      EXPECT_EQ(Listing(out_), before) << "nothing is written";
      EXPECT_EQ(doc->FileImage()->sourcePath, source_);
      EXPECT_EQ(doc->GetTitle(), title);
      Close(doc);
      return;
    }
    int quality = 0;
    if (want.quality) {
      wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(path, shownType),
                    QualityReply(QualityReply::kAsShown, &quality));
    } else {
      wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(path, shownType));
    }
    EXPECT_EQ(quality, want.quality) << "the options of the format the extension names";
    ASSERT_TRUE(fs::exists(target));
    std::set<std::string> after = Listing(out_);
    after.erase(typed);
    EXPECT_EQ(after, before) << "one file, under the name typed";
    const std::string said = ReadBack(want.reader, target);
    for (const std::string& fact : Split(want.facts)) {
      EXPECT_NE(said.find(fact), std::string::npos) << fact << "\n" << said;
    }
    if (std::string(want.reader) == "tiffinfo") {
      EXPECT_NE(said.find("Image Width: 1001 Image Length: 1500"), std::string::npos) << said;
      EXPECT_NE(said.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << said;
    }
    if (std::string(want.reader) == "pdfimages") {
      EXPECT_NE(said.find("\n1 images"), std::string::npos) << said;
    }
    // The document is the new file now, and its title says so.
    EXPECT_EQ(doc->FileImage()->sourcePath, target);
    EXPECT_TRUE(doc->GetTitle().Contains(wxString::FromUTF8(typed))) << doc->GetTitle();
    Close(doc);
    fs::remove(target);
  }

  std::string source_, out_;
};

// Every extension, lower and upper case, with the list showing another type.
TEST_P(SaveAsEveryKind, TheTypedExtensionDecidesOrIsRefused) {
  const Kind k = GetParam().kind;
  for (const char* ext : {".tif", ".tiff", ".jpg", ".jpeg", ".jp2", ".png", ".pdf", ".bmp"}) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& e : {std::string(ext), upper}) {
      SaveTyped("sb" + e, ShownTypeFor(k, ext), ExpectedFor(k, Lower(e)));
    }
  }
}

// A name without an extension, or with one that names no image file, takes the extension
// of the type the list shows (added to the name), and is written in that type.
TEST_P(SaveAsEveryKind, ANameWithoutAnImageExtensionTakesTheShownType) {
  const Kind k = GetParam().kind;
  // The first type of each kind's list, its extension and what it writes.
  const std::string first = k == Kind::Colour || k == Kind::Grey ? ".jpg"
                            : k == Kind::Bilevel                 ? ".pdf"
                                                                 : ".png";
  for (const std::string& name : {std::string("plan"), std::string("plan.xyz")}) {
    SCOPED_TRACE(name);
    COrbalonDoc* doc = Open();
    ASSERT_TRUE(doc);
    const Expected want = ExpectedFor(k, first);
    int quality = 0;
    const wxString path = wxString::FromUTF8(out_ + "/" + name);
    if (want.quality) {
      wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(path, 0), QualityReply(QualityReply::kAsShown, &quality));
    } else {
      wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(path, 0));
    }
    const std::string target = out_ + "/" + name + first;
    ASSERT_TRUE(fs::exists(target)) << target;
    EXPECT_FALSE(fs::exists(out_ + "/" + name));
    const std::string said = ReadBack(want.reader, target);
    for (const std::string& fact : Split(want.facts)) {
      EXPECT_NE(said.find(fact), std::string::npos) << fact << "\n" << said;
    }
    EXPECT_EQ(doc->FileImage()->sourcePath, target);
    Close(doc);
    fs::remove(target);
  }
}

// The list showing a type that takes the extension typed keeps it: a TIFF type for ".tif".
TEST_P(SaveAsEveryKind, ATiffTypeShownKeepsItsCompressionForATif) {
  const Kind k = GetParam().kind;
  // The last type of each kind's list is a TIFF with compression.
  const int last = k == Kind::Colour ? 6 : k == Kind::Grey || k == Kind::Bilevel ? 4 : 2;
  const char* scheme = k == Kind::Colour ? "Compression Scheme: JPEG" : "Compression Scheme: PackBits";
  COrbalonDoc* doc = Open();
  ASSERT_TRUE(doc);
  const std::string target = out_ + "/kept.TIF";
  wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(wxString::FromUTF8(target), last));
  ASSERT_TRUE(fs::exists(target));
  const std::string said = ReadBack("tiffinfo", target);
  EXPECT_NE(said.find(scheme), std::string::npos) << said;
  EXPECT_NE(said.find("Image Width: 1001 Image Length: 1500"), std::string::npos) << said;
  Close(doc);
}

// A type picked after the name was typed gives the name its extension, as the list's
// choice is then the latest word: the file is written in that type under that name.
TEST_P(SaveAsEveryKind, PickingATypeAfterTypingGivesTheNameItsExtension) {
  const Kind k = GetParam().kind;
  // A type other than the one the dialog opens with (the source's own: TIFF, or PNG for the
  // 16-colour PNG), and its extension.
  struct Pick {
    int type;
    const char* ext;
  };
  const Pick pick = k == Kind::Colour      ? Pick{1, ".jp2"}
                    : k == Kind::Grey      ? Pick{1, ".pdf"}
                    : k == Kind::Palette16 ? Pick{1, ".tif"}
                    : k == Kind::Palette256 ? Pick{0, ".png"}
                                            : Pick{0, ".pdf"};
  const int second = pick.type;
  const std::string ext = pick.ext;
  COrbalonDoc* doc = Open();
  ASSERT_TRUE(doc);
  int quality = 0;
  const wxString typed = wxString::FromUTF8(out_ + "/picked.bmp");
  const Expected want = ExpectedFor(k, ext);
  if (want.quality) {
    wxTEST_DIALOG(SaveAsCommand(), SaveAsReply({.path = typed, .type = second, .typeAfterName = true}),
                  QualityReply(QualityReply::kAsShown, &quality));
  } else {
    wxTEST_DIALOG(SaveAsCommand(), SaveAsReply({.path = typed, .type = second, .typeAfterName = true}));
  }
  const std::string target = out_ + "/picked" + ext;
  ASSERT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(out_ + "/picked.bmp"));
  const std::string said = ReadBack(want.reader, target);
  for (const std::string& fact : Split(want.facts)) {
    EXPECT_NE(said.find(fact), std::string::npos) << fact << "\n" << said;
  }
  Close(doc);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveAsEveryKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindSetup>& info) { return std::string(info.param.name); });

// Names that come to the document's own file, and a refusal answered with the same name.
class SaveAsOwnName : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { StartFrame({.size = wxSize(1280, 800)}); }

  COrbalonDoc* Make(const std::string& name, const std::string& options) {
    const std::string path = Path(name);
    EXPECT_EQ(std::system(("convert -size 1001x1500 " + options + " -density 300 -units PixelsPerInch '" + path + "'")
                              .c_str()),
              0);
    COrbalonDoc* doc = OpenSilently(path);
    if (!doc) return nullptr;
    orbtest::PumpUntil([] { return false; }, 10);
    if (wxView* v = doc->GetFirstView()) v->Activate(true);
    doc->WorkingImage()->edited = 1;
    return doc;
  }
  void SaveAsCommand() {
    wxCommandEvent e(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kSaveAs));
    e.SetEventObject(frame_);
    frame_->ProcessWindowEvent(e);
  }
  std::string Md5(const std::string& path) { return Shell("md5sum < '" + path + "'"); }
};

TEST_F(SaveAsOwnName, TheOpenFileItselfIsNamedAsSuchAndNothingIsWritten) {
  COrbalonDoc* doc = Make("sb.tif", "gradient:red-blue -type TrueColor -depth 8");
  ASSERT_TRUE(doc);
  const std::string own = Path("sb.tif");
  fs::create_directory(Path("sub"));
  fs::create_symlink(own, Path("link.tif"));
  const std::string sum = Md5(own);
  const std::set<std::string> before = Listing(Path(""));
  const wxString title = doc->GetTitle();
  const struct {
    const char* typed;
    int shownType;  // -1: as the dialog showed it
  } cases[] = {
      {"sb.tif", -1},         // the name proposed, left as it was
      {"sub/../sb.tif", 3},   // another spelling of it, the list at PNG
      {"sb", 4},              // no extension: TIFF shown, so sb.tif
      {"link.tif", 6},        // a link to it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const wxString typed = wxString::FromUTF8(Path(c.typed));
    wxString proposed, said;
    wxTEST_DIALOG(SaveAsCommand(), SaveAsReply({.path = typed, .type = c.shownType, .proposedName = &proposed}),
                  orbtest::KeepMessageText(&said, "the own-file answer"), wxExpectModal<wxFileDialog>(typed, wxID_CANCEL));
    EXPECT_EQ(proposed, "sb.tif");
    EXPECT_NE(said.utf8_string().find("already the file " + own), std::string::npos) << said;
    EXPECT_EQ(said.Find("cannot be saved as a copy"), wxNOT_FOUND) << said;
    EXPECT_EQ(Md5(own), sum);
    EXPECT_EQ(Listing(Path("")), before);
    EXPECT_EQ(doc->FileImage()->sourcePath, own);
    EXPECT_EQ(doc->GetTitle(), title);
  }
}

// The list left at PNG and "sb.jp2" typed for a grey image: refused, and refused again when
// the user presses Save once more on the name the dialog now proposes; never a PNG instead.
TEST_F(SaveAsOwnName, ARefusedNameSavedAgainAsProposedIsRefusedAgain) {
  COrbalonDoc* doc = Make("scan.tif", "gradient:white-black -colorspace Gray -type Grayscale -depth 8");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->WorkingImage()->kind, IK_GREY);
  const wxString title = doc->GetTitle();
  const wxString typed = wxString::FromUTF8(Path("sb.jp2"));
  wxString first, second, proposed;
  wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(typed, 2), orbtest::KeepMessageText(&first, "the refusal"),
                SaveAsReply({.path = typed, .type = -1, .proposedName = &proposed}),
                orbtest::KeepMessageText(&second, "the refusal again"),
                wxExpectModal<wxFileDialog>(typed, wxID_CANCEL));
  EXPECT_EQ(proposed, "sb.jp2");
  for (const wxString& said : {first, second}) {
    EXPECT_NE(said.Find("This Grayscale image cannot be saved as a .jp2 file"), wxNOT_FOUND) << said;
  }
  EXPECT_FALSE(fs::exists(Path("sb.jp2")));
  EXPECT_FALSE(fs::exists(Path("sb.png")));
  EXPECT_EQ(doc->FileImage()->sourcePath, Path("scan.tif"));
  EXPECT_EQ(doc->GetTitle(), title);
}

// A grey JPEG 2000 file open, saved into another folder with the name the dialog proposes
// and the list at PNG: the image cannot be written as JPEG 2000, and says so.
TEST_F(SaveAsOwnName, AGreyJpeg2000FilesOwnNameElsewhereIsRefused) {
  const std::string pgm = Path("sb.pgm");
  ASSERT_EQ(std::system(("convert -size 1001x1500 gradient:white-black -colorspace Gray -depth 8 '" + pgm + "'").c_str()),
            0);
  ASSERT_EQ(orbtest::ShellExit("opj_compress -i '" + pgm + "' -o '" + Path("sb.jp2") + "' >/dev/null 2>&1"), 0);
  COrbalonDoc* doc = OpenSilently(Path("sb.jp2"));
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 10);
  if (wxView* v = doc->GetFirstView()) v->Activate(true);
  ASSERT_EQ(doc->WorkingImage()->kind, IK_GREY);
  fs::create_directory(Path("copies"));
  // The last save-as went there: the dialog starts in that folder.
  orb::SetTextField(settings_.misc.LastSaveAsPath, Path("copies/earlier.png"));
  wxString proposed, said;
  const wxString typed = wxString::FromUTF8(Path("copies/sb.jp2"));
  wxTEST_DIALOG(SaveAsCommand(), SaveAsReply({.path = typed, .type = 2, .proposedName = &proposed}),
                orbtest::KeepMessageText(&said, "the refusal"),
                wxExpectModal<wxFileDialog>(typed, wxID_CANCEL));
  EXPECT_EQ(proposed, "sb.jp2");
  EXPECT_NE(said.Find("This Grayscale image cannot be saved as a .jp2 file"), wxNOT_FOUND) << said;
  EXPECT_TRUE(fs::is_empty(Path("copies")));
  EXPECT_EQ(doc->FileImage()->sourcePath, Path("sb.jp2"));
  EXPECT_TRUE(doc->GetTitle().Contains("sb.jp2")) << doc->GetTitle();
}

// A name the type's extension is added to may name a file that exists: it is asked about
// before it is replaced, as the dialog asks about the name typed.
TEST_F(SaveAsOwnName, AFileTheAddedExtensionNamesIsAskedAbout) {
  COrbalonDoc* doc = Make("scan.tif", "gradient:red-blue -type TrueColor -depth 8");
  ASSERT_TRUE(doc);
  const std::string there = Path("plan.png");
  ASSERT_EQ(std::system(("convert -size 7x5 xc:white '" + there + "'").c_str()), 0);
  const std::string sum = Md5(there);
  const wxString typed = wxString::FromUTF8(Path("plan"));
  wxString asked;
  // No: the file stays, and the dialog comes again.
  wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(typed, 3),
                wxExpectModal<wxMessageDialog>(wxID_NO),
                wxExpectModal<wxFileDialog>(typed, wxID_CANCEL));
  EXPECT_EQ(Md5(there), sum);
  // Yes: it is replaced by the image, a PNG as the list says.
  wxTEST_DIALOG(SaveAsCommand(), SaveAsReply(typed, 3), wxExpectModal<wxMessageDialog>(wxID_YES));
  EXPECT_EQ(Shell("identify -format '%m %w %h' '" + there + "'"), "PNG 1001 1500");
  EXPECT_EQ(doc->FileImage()->sourcePath, there);
}


}  // namespace
