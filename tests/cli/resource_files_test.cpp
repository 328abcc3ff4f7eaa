// The PostScript resource files, read with the scanner: their syntax, the
// instances they build and the names they define.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/embedded_resources.h"
#include "core/tokenizer.h"

namespace {

namespace erf = vorn_cli::embedded_resources;
using vorn_core::Token;

namespace resource_text {

// A token, or a bracketed group ({ }, [ ], << >>) with its items.
struct Node {
  // The default serves the root node that parse() starts with, whose token is not an opening
  // bracket of the file.
  Token token = Token(Token::ArrayBegin{});  // for a group, the opening token
  std::vector<Node> items;
  bool is_group() const {
    return token.kind() == Token::kProcBegin || token.kind() == Token::kArrayBegin ||
           token.kind() == Token::kDictBegin;
  }
};

// The name must match the table entry exactly, folder and suffix included. An unknown name records
// a failure and gives an empty span.
std::span<const std::uint8_t> bytes(std::string_view name) {
  for (const auto& r : erf::table())
    if (r.name == name) return r.data;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// The whole file as a tree; a scan error or an unbalanced bracket fails
// the test.
std::vector<Node> parse(std::string_view name) {
  vorn_core::Tokenizer tz(bytes(name));
  // The first entry is the root and collects the top-level items; each opening bracket pushes a
  // group above it. For [ 1 { 2 } ] the stack grows to root, [ and {. The closing brace then moves
  // the { group into [, and the closing bracket moves [ into the root.
  std::vector<Node> stack(1);
  for (;;) {
    auto r = tz.next_token();
    // Two layers are checked: an error in the outer result is a scan error, and an empty value
    // inside it is the normal end of the file.
    if (!r) {
      ADD_FAILURE() << name << ": scan error at " << tz.position();
      return {};
    }
    if (!*r) break;
    Token& t = **r;
    // The kind is read before the token is moved into a node below.
    const auto k = t.kind();
    if (k == Token::kBinary) {
      ADD_FAILURE() << name << ": binary token at " << tz.position();
      return {};
    }
    if (k == Token::kProcBegin || k == Token::kArrayBegin || k == Token::kDictBegin) {
      stack.push_back(Node{std::move(t), {}});
      continue;
    }
    if (k == Token::kProcEnd || k == Token::kArrayEnd || k == Token::kDictEnd) {
      // Finds the opening kind that this closing token must meet, so that crossed pairs such as [
      // } are reported.
      const auto open = k == Token::kProcEnd    ? Token::kProcBegin
                        : k == Token::kArrayEnd ? Token::kArrayBegin
                                                : Token::kDictBegin;
      // The size check has to come first: with only the root left there is no open group, and the
      // root's default token would otherwise match a stray ].
      if (stack.size() < 2 || stack.back().token.kind() != open) {
        ADD_FAILURE() << name << ": unbalanced bracket at " << tz.position();
        return {};
      }
      // The group is moved out before pop_back destroys its entry; after that, back() is the
      // parent that receives it.
      Node done = std::move(stack.back());
      stack.pop_back();
      stack.back().items.push_back(std::move(done));
      continue;
    }
    stack.back().items.push_back(Node{std::move(t), {}});
  }
  // Anything above the root is a group whose closing bracket never came.
  if (stack.size() != 1) {
    ADD_FAILURE() << name << ": unclosed bracket";
    return {};
  }
  return std::move(stack[0].items);
}

// Matches executable names only. A literal /def is another kind of token, so it is not taken for
// the operator def.
bool is_name(const Node& n, std::string_view s) {
  const auto* x = n.token.get_if<Token::Name>();
  return x && x->bytes == s;
}

// A wrong kind gives a marker text instead of a failure here, so the caller's comparison fails and
// shows it.
std::string literal(const Node& n) {
  const auto* x = n.token.get_if<Token::LiteralName>();
  return x ? x->bytes : std::string("<not a literal name>");
}

// Accepts both integers and reals, because the files may write a value as 1 or 1.0. Other tokens
// record a failure and give -1.
double number(const Node& n) {
  if (const auto* i = n.token.get_if<Token::Integer>()) return i->value;
  if (const auto* r = n.token.get_if<Token::Real>()) return r->value;
  ADD_FAILURE() << "not a number";
  return -1;
}

// The check of the bracket kind doesn't stop the reading, so the caller still gets the values to
// compare.
std::vector<double> numbers(const Node& n) {
  std::vector<double> v;
  EXPECT_EQ(n.token.kind(), Token::kArrayBegin);
  for (const auto& i : n.items) v.push_back(number(i));
  return v;
}

// The entries of a << >> group; `{...} bind` counts as one value.
std::map<std::string, const Node*> dict(const Node& d) {
  // The values point into d, so the tree must outlive the map.
  std::map<std::string, const Node*> out;
  EXPECT_EQ(d.token.kind(), Token::kDictBegin);
  std::vector<const Node*> items;
  // Without bind, keys and values alternate: /A { } bind /B 1 has five items, and the four that
  // stay form two pairs.
  for (const auto& i : d.items)
    if (!is_name(i, "bind")) items.push_back(&i);
  EXPECT_EQ(items.size() % 2, 0u);
  // With an odd count, already reported above, the last item is left out instead of reading past
  // the end.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    EXPECT_EQ(items[i]->token.kind(), Token::kLiteralName);
    // A repeated key records a failure, and the first value stays in the map.
    EXPECT_TRUE(out.emplace(literal(*items[i]), items[i + 1]).second) << "twice: " << literal(*items[i]);
  }
  return out;
}

// Names defined at the top level by '/name value def' or
// '/name { ... } bind def', with their values.
std::map<std::string, const Node*> top_defs(const std::vector<Node>& nodes) {
  std::map<std::string, const Node*> out;
  // A definition needs a name and a value before def, so index 2 is the first place where def can
  // complete one.
  for (std::size_t k = 2; k < nodes.size(); ++k) {
    if (!is_name(nodes[k], "def")) continue;
    std::size_t v = k - 1;
    // Steps over bind to the procedure: in /f { } bind def, k is 3, v goes from 2 to 1, and the
    // name is at 0.
    if (is_name(nodes[v], "bind")) --v;
    // The test for 0 keeps v - 1 from wrapping around. A value computed by several tokens, such as
    // /x 1 2 add def, is passed over, since no literal name stands right before its last token.
    if (v == 0 || nodes[v - 1].token.kind() != Token::kLiteralName) continue;
    // A later definition of the same name replaces the earlier one, as def itself does.
    out[literal(nodes[v - 1])] = &nodes[v];
  }
  return out;
}

}  // namespace resource_text

// The trees are dropped; the test rests on the failures that parse() records.
TEST(ResourceFiles, EveryPostScriptFileScansWithBalancedBrackets) {
  for (const auto& r : erf::table()) {
    if (r.name.starts_with("Font/") || r.name.starts_with("FontSet/")) continue;
    SCOPED_TRACE(std::string(r.name));
    resource_text::parse(r.name);
  }
}

namespace resource_text {

// ---- encodings ----

std::vector<std::string> encoding(std::string_view name) {
  const auto nodes = parse(name);
  std::vector<std::string> v;
  // The file must be a single array, which then is what running it leaves on the operand stack.
  EXPECT_EQ(nodes.size(), 1u) << name << ": the file leaves one array";
  if (nodes.empty()) return v;
  EXPECT_EQ(nodes[0].token.kind(), Token::kArrayBegin);
  for (const auto& n : nodes[0].items) v.push_back(literal(n));
  EXPECT_EQ(v.size(), 256u) << name;
  // A wrong length has been reported by now. Padding lets the callers index every code up to 255,
  // and the filler equals no expected glyph name.
  v.resize(256, "<missing>");
  return v;
}

// code -> glyph name of an AFM file's character metrics (codes >= 0).
std::map<int, std::string> afm_codes(const std::string& path) {
  // Takes lines of the form C 32 ; WX 250 ; N space ; and so on, where the number after C is the
  // code and the word after N the glyph name. A file that can't be opened gives an empty map, so
  // the callers check its size first.
  std::map<int, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The space matters: it keeps out other keywords that begin with C, such as Comment.
    if (!line.starts_with("C ")) continue;
    const int code = std::stoi(line.substr(2));
    const auto n = line.find("; N ");
    // Glyphs without a place in the encoding have the code -1.
    if (code < 0 || n == std::string::npos) continue;
    // The separator "; N " is four characters long, so the name starts at n + 4 and ends before
    // the next space.
    const auto e = line.find(' ', n + 4);
    out[code] = line.substr(n + 4, e - (n + 4));
  }
  return out;
}

int named_codes(const std::vector<std::string>& v) {
  int n = 0;
  for (const auto& s : v) n += s != ".notdef";
  return n;
}

}  // namespace resource_text

// Codes 39 and 96 hold the curly quotes here, where the ISO Latin 1 vector has quotesingle and
// grave.
TEST(ResourceFiles, StandardEncodingIsTheLanguageVector) {
  const auto v = resource_text::encoding("Encoding/StandardEncoding.ps");
  EXPECT_EQ(v[39], "quoteright");
  EXPECT_EQ(v[96], "quoteleft");
  EXPECT_EQ(v[45], "hyphen");
  EXPECT_EQ(v[32], "space");
  EXPECT_EQ(v[193], "grave");
  EXPECT_EQ(v[207], "caron");
  EXPECT_EQ(v[251], "germandbls");
  for (int c = 0; c < 32; ++c) EXPECT_EQ(v[c], ".notdef") << c;
  for (int c = 127; c <= 160; ++c) EXPECT_EQ(v[c], ".notdef") << c;
  EXPECT_EQ(resource_text::named_codes(v), 149);
  // The package's Times metrics are in the standard encoding: every code
  // agrees.
  const auto afm = resource_text::afm_codes(std::string(VORN_URW_T1_DIR) + "/NimbusRoman-Regular.afm");
  // Stops here if the metrics were not read, since an empty map would make every code below expect
  // .notdef.
  ASSERT_EQ(afm.size(), 149u);
  for (int c = 0; c < 256; ++c) {
    // Codes missing from the metrics must be .notdef, so the comparison catches surplus names as
    // well as wrong ones.
    const auto it = afm.find(c);
    EXPECT_EQ(v[c], it == afm.end() ? ".notdef" : it->second) << c;
  }
}

TEST(ResourceFiles, IsoLatin1EncodingKeepsTheAsciiQuotesAndNoAccentsBelow160) {
  const auto iso = resource_text::encoding("Encoding/ISOLatin1Encoding.ps");
  const auto std_v = resource_text::encoding("Encoding/StandardEncoding.ps");
  EXPECT_EQ(iso[39], "quotesingle");
  EXPECT_EQ(iso[45], "hyphen");
  EXPECT_EQ(iso[96], "grave");
  for (int c = 32; c <= 126; ++c) {
    // The two quote codes are where the vectors differ within printable ASCII; both are checked
    // above.
    if (c == 39 || c == 96) continue;
    EXPECT_EQ(iso[c], std_v[c]) << c;
  }
  for (int c = 0; c < 32; ++c) EXPECT_EQ(iso[c], ".notdef") << c;
  for (int c = 127; c < 160; ++c) EXPECT_EQ(iso[c], ".notdef") << c;
  // Samples from the upper half. The names space and hyphen occur a second time here, at 160 and
  // 173, besides their ASCII codes.
  const std::map<int, std::string> upper = {
      {160, "space"},  {161, "exclamdown"},   {164, "currency"}, {166, "brokenbar"}, {173, "hyphen"},
      {180, "acute"},  {181, "mu"},           {191, "questiondown"}, {192, "Agrave"}, {215, "multiply"},
      {223, "germandbls"}, {224, "agrave"},   {247, "divide"},   {255, "ydieresis"}};
  for (const auto& [c, n] : upper) EXPECT_EQ(iso[c], n) << c;
  for (int c = 160; c < 256; ++c) EXPECT_NE(iso[c], ".notdef") << c;
}

TEST(ResourceFiles, SymbolEncodingIsTheSymbolFontsBuiltInEncoding) {
  const auto v = resource_text::encoding("Encoding/SymbolEncoding.ps");
  EXPECT_EQ(v[34], "universal");
  EXPECT_EQ(v[65], "Alpha");
  EXPECT_EQ(v[96], "radicalex");
  EXPECT_EQ(v[161], "Upsilon1");
  EXPECT_EQ(v[254], "bracerightbt");
  EXPECT_EQ(v[160], ".notdef");
  EXPECT_EQ(v[240], ".notdef");
  EXPECT_EQ(resource_text::named_codes(v), 188);
  // The package's symbol metrics agree except where its font has more: the
  // Euro at 160 and the apple at 128.
  auto afm = resource_text::afm_codes(std::string(VORN_URW_T1_DIR) + "/StandardSymbolsPS.afm");
  ASSERT_FALSE(afm.empty());
  // The result 1 proves that the metrics do have the entry. With it removed, the loop below
  // demands .notdef at that code.
  EXPECT_EQ(afm.erase(128), 1u);
  EXPECT_EQ(afm.erase(160), 1u);
  for (int c = 0; c < 256; ++c) {
    const auto it = afm.find(c);
    EXPECT_EQ(v[c], it == afm.end() ? ".notdef" : it->second) << c;
  }
}

// ---- procedure sets, CMaps, start-up aliases ----

TEST(ResourceFiles, CidInitDefinesEveryCMapProcedure) {
  const auto nodes = resource_text::parse("ProcSet/CIDInit.ps");
  // The map points into nodes, so the tree is kept in a variable of its own for the whole test.
  const auto defs = resource_text::top_defs(nodes);
  // Asserted rather than expected, because at() would throw on a missing key.
  ASSERT_TRUE(defs.count("Title"));
  const auto* title = defs.at("Title")->token.get_if<Token::String>();
  ASSERT_TRUE(title);
  EXPECT_EQ(title->bytes, "CID Init");
  EXPECT_DOUBLE_EQ(resource_text::number(*defs.at("Version")), 1.0);
  EXPECT_DOUBLE_EQ(resource_text::number(*defs.at("Revision")), 0);
  for (const char* p : {"begincmap", "endcmap", "begincodespacerange", "endcodespacerange", "usefont",
                        "begincidchar", "endcidchar", "begincidrange", "endcidrange", "beginbfchar", "endbfchar",
                        "beginbfrange", "endbfrange", "beginnotdefchar", "endnotdefchar", "beginnotdefrange",
                        "endnotdefrange", "beginusematrix", "endusematrix", "usecmap", "StartData"}) {
    ASSERT_TRUE(defs.count(p)) << p;
    EXPECT_EQ(defs.at(p)->token.kind(), Token::kProcBegin) << p;
  }
  // The file leaves its dictionary: it ends with 'currentdict end'.
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_TRUE(resource_text::is_name(nodes[nodes.size() - 2], "currentdict"));
  EXPECT_TRUE(resource_text::is_name(nodes.back(), "end"));
}

// The pair exch pop removes the operand beneath the top one, so .cff_startdata receives only the
// top one, the count.
TEST(ResourceFiles, FontSetInitStartDataHandsTheCountOn) {
  const auto nodes = resource_text::parse("ProcSet/FontSetInit.ps");
  const auto defs = resource_text::top_defs(nodes);
  ASSERT_TRUE(defs.count("StartData"));
  const auto& proc = defs.at("StartData")->items;
  // The exact size makes the three indexes below valid and rules out any further step.
  ASSERT_EQ(proc.size(), 3u);
  EXPECT_TRUE(resource_text::is_name(proc[0], "exch"));
  EXPECT_TRUE(resource_text::is_name(proc[1], "pop"));
  EXPECT_TRUE(resource_text::is_name(proc[2], ".cff_startdata"));
  ASSERT_TRUE(defs.count("Title"));
  EXPECT_EQ(defs.at("Title")->token.get_if<Token::String>()->bytes, "Font Set Init");
  EXPECT_TRUE(resource_text::is_name(nodes.back(), "end"));
}

TEST(ResourceFiles, IdentityCMapsDifferOnlyInNameAndWritingMode) {
  for (const auto& [file, wmode] : {std::pair{"CMap/Identity-H.ps", 0}, std::pair{"CMap/Identity-V.ps", 1}}) {
    SCOPED_TRACE(file);
    const auto nodes = resource_text::parse(file);
    const auto defs = resource_text::top_defs(nodes);
    // Skips the five characters of CMap/ and takes the ten of Identity-H or Identity-V, without
    // the suffix.
    const std::string name = std::string(file).substr(5, 10);
    EXPECT_EQ(resource_text::literal(*defs.at("CMapName")), name);
    EXPECT_DOUBLE_EQ(resource_text::number(*defs.at("WMode")), wmode);
    EXPECT_DOUBLE_EQ(resource_text::number(*defs.at("CMapType")), 1);
    EXPECT_DOUBLE_EQ(resource_text::number(*defs.at("CMapVersion")), 1.0);
    // No final pop: 'CMapName currentdict /CMap defineresource end end'
    // leaves the CMap for the category's find procedure.
    ASSERT_GE(nodes.size(), 6u);
    const std::size_t n = nodes.size();
    EXPECT_TRUE(resource_text::is_name(nodes[n - 6], "CMapName"));
    EXPECT_TRUE(resource_text::is_name(nodes[n - 5], "currentdict"));
    EXPECT_EQ(resource_text::literal(nodes[n - 4]), "CMap");
    EXPECT_TRUE(resource_text::is_name(nodes[n - 3], "defineresource"));
    EXPECT_TRUE(resource_text::is_name(nodes[n - 2], "end"));
    EXPECT_TRUE(resource_text::is_name(nodes[n - 1], "end"));
    // One code-space range and one CID range over two-byte codes.
    std::vector<std::string> hex;
    // Collects the top-level strings in file order: registry and ordering, then the low and high
    // ends of the code-space range, then those of the CID range. The two zero bytes need an
    // explicit length, because a string built from a plain literal would end at the first of them.
    for (const auto& node : nodes)
      if (const auto* s = node.token.get_if<Token::String>()) hex.push_back(s->bytes);
    EXPECT_EQ(hex, (std::vector<std::string>{"Adobe", "Identity", std::string("\0\0", 2), "\xFF\xFF",
                                             std::string("\0\0", 2), "\xFF\xFF"}));
  }
}

TEST(ResourceFiles, PdfExtensionsAliasTheOperatorsThemselves) {
  const auto nodes = resource_text::parse("Init/pdfextensions.ps");
  const auto defs = resource_text::top_defs(nodes);
  // alias -> the operator it is; procedures are checked below.
  const std::map<std::string, std::string> operators = {
      {".currentopacityalpha", "currentfillopacity"}, {".setfillconstantalpha", "setfillopacity"},
      {".setstrokeconstantalpha", "setstrokeopacity"}, {".setblendmode", "setblendmode"},
      {".currentblendmode", "currentblendmode"}, {".setalphaisshape", "setalphaisshape"},
      {".currentalphaisshape", "currentalphaisshape"}, {".settextknockout", "settextknockout"},
      {".currenttextknockout", "currenttextknockout"}, {".begintransparencygroup", "begintransparencygroup"},
      {".endtransparencygroup", "endtransparencygroup"}, {".beginsoftmask", "beginsoftmask"},
      {".endsoftmask", "endsoftmask"}, {".clearsoftmask", "clearsoftmask"}, {".defineocg", "defineocg"},
      {".beginoptionalcontent", "beginoptionalcontent"}, {".endoptionalcontent", "endoptionalcontent"}};
  // One operand serves both opacities: dup leaves a copy for the stroke after the fill has taken
  // its own. The shape form first switches alpha to mean shape.
  const std::map<std::string, std::vector<std::string>> procedures = {
      {".setopacityalpha", {"dup", "setfillopacity", "setstrokeopacity"}},
      {".setshapealpha", {"true", "setalphaisshape", "dup", "setfillopacity", "setstrokeopacity"}}};
  // Together with the lookups below, the equal count rules out aliases that neither table lists.
  EXPECT_EQ(defs.size(), operators.size() + procedures.size());
  for (const auto& [alias, op] : operators) {
    ASSERT_TRUE(defs.count(alias)) << alias;
    // An immediate name, written //name, is replaced by its value while the file is scanned. The
    // alias therefore holds the operator itself and doesn't follow a later redefinition of the
    // name.
    const auto* imm = defs.at(alias)->token.get_if<Token::ImmediateName>();
    ASSERT_TRUE(imm) << alias;
    EXPECT_EQ(imm->bytes, op) << alias;
  }
  for (const auto& [alias, body] : procedures) {
    ASSERT_TRUE(defs.count(alias)) << alias;
    std::vector<std::string> got;
    for (const auto& i : defs.at(alias)->items) {
      const auto* x = i.token.get_if<Token::Name>();
      got.push_back(x ? x->bytes : "<not a name>");
    }
    EXPECT_EQ(got, body) << alias;
  }
  // Defined in systemdict in global allocation mode, the mode put back.
  ASSERT_GE(nodes.size(), 5u);
  EXPECT_TRUE(resource_text::is_name(nodes[0], "currentglobal"));
  EXPECT_TRUE(resource_text::is_name(nodes[1], "true"));
  EXPECT_TRUE(resource_text::is_name(nodes[2], "setglobal"));
  EXPECT_TRUE(resource_text::is_name(nodes[3], "systemdict"));
  EXPECT_TRUE(resource_text::is_name(nodes[4], "begin"));
  EXPECT_TRUE(resource_text::is_name(nodes[nodes.size() - 2], "end"));
  // This last setglobal takes the boolean that currentglobal pushed at the start, so nothing may
  // be left above it in between.
  EXPECT_TRUE(resource_text::is_name(nodes.back(), "setglobal"));
}

// ---- colour spaces ----

TEST(ResourceFiles, DefaultColourSpaces) {
  {
    const auto nodes = resource_text::parse("ColorSpace/DefaultCMYK.ps");
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].items.size(), 1u);
    EXPECT_EQ(resource_text::literal(nodes[0].items[0]), "DeviceCMYK");
  }
  // The D65 white point, with Y scaled to 1.
  const std::vector<double> white = {0.9505, 1.0, 1.0890};
  // Low and high limits for each component in turn, from 0 up to the white point's value.
  const std::vector<double> range_lmn = {0.0, 0.9505, 0.0, 1.0, 0.0, 1.0890};
  {
    const auto nodes = resource_text::parse("ColorSpace/DefaultGray.ps");
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].items.size(), 2u);
    EXPECT_EQ(resource_text::literal(nodes[0].items[0]), "CIEBasedA");
    const auto d = resource_text::dict(nodes[0].items[1]);
    // Comparing the whole key set fails on a surplus key as well as on a missing one.
    EXPECT_EQ((std::set<std::string>{"WhitePoint", "BlackPoint", "RangeA", "DecodeA", "MatrixA", "RangeLMN"}),
              [&] { std::set<std::string> k; for (auto& [n, v] : d) k.insert(n); return k; }());
    EXPECT_EQ(resource_text::numbers(*d.at("WhitePoint")), white);
    EXPECT_EQ(resource_text::numbers(*d.at("BlackPoint")), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(resource_text::numbers(*d.at("RangeA")), (std::vector<double>{0, 1}));
    // The matrix equals the white point, so a gray value that decodes to 1 becomes exactly white.
    EXPECT_EQ(resource_text::numbers(*d.at("MatrixA")), white);
    EXPECT_EQ(resource_text::numbers(*d.at("RangeLMN")), range_lmn);
    EXPECT_EQ(d.at("DecodeA")->token.kind(), Token::kProcBegin);
  }
  {
    const auto nodes = resource_text::parse("ColorSpace/DefaultRGB.ps");
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].items.size(), 2u);
    EXPECT_EQ(resource_text::literal(nodes[0].items[0]), "CIEBasedABC");
    const auto d = resource_text::dict(nodes[0].items[1]);
    EXPECT_EQ(d.size(), 6u);
    EXPECT_EQ(resource_text::numbers(*d.at("WhitePoint")), white);
    EXPECT_EQ(resource_text::numbers(*d.at("RangeABC")), (std::vector<double>{0, 1, 0, 1, 0, 1}));
    // Listed by column, the X, Y and Z of red, then green, then blue. The rows add up to the white
    // point: 0.4124 + 0.3576 + 0.1805 = 0.9505 for X, 1 for Y and 1.0890 for Z.
    EXPECT_EQ(resource_text::numbers(*d.at("MatrixABC")),
              (std::vector<double>{0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505}));
    EXPECT_EQ(resource_text::numbers(*d.at("RangeLMN")), range_lmn);
    int procs = 0;
    // Counts procedures rather than items, so a bind after each of them does no harm.
    for (const auto& i : d.at("DecodeABC")->items) procs += i.token.kind() == Token::kProcBegin;
    EXPECT_EQ(procs, 3);
  }
}

// ---- output devices ----

TEST(ResourceFiles, OutputDeviceDictionariesHoldTheirDevicesKeys) {
  // The keys that every device dictionary must have; those a single device adds are listed in
  // extra.
  const std::set<std::string> common = {
      "OutputDeviceName", "OutputDevice", "PageSize", "HWResolution", "Margins", "PageOffset",
      "BitsPerPixel", "NumCopies", "Install", "BeginPage", "EndPage", "InputAttributes", "OutputAttributes",
      "Policies", "ColorModel", "ProcessColorModel", "PageCount", ".IsPageDevice", "Separations", "Colors",
      "StrokeMethod"};
  const std::map<std::string, std::set<std::string>> extra = {
      {"png", {"Supported", "RedValues", "GreenValues", "BlueValues", "GraphicBlackPt", "ImageBlackPt",
               "TextBlackPt", "SimulateOverprint", "LineWidthMin", "TextRenderingMode"}},
      {"pdf", {"Supported", "RedValues", "GreenValues", "BlueValues", "TextRenderingMode"}},
      {"viewer", {}}};
  for (const auto& [dev, more] : extra) {
    SCOPED_TRACE(dev);
    const auto nodes = resource_text::parse("OutputDevice/" + dev + ".ps");
    ASSERT_EQ(nodes.size(), 1u);
    const auto d = resource_text::dict(nodes[0]);
    std::set<std::string> want = common;
    want.insert(more.begin(), more.end());
    std::set<std::string> got;
    for (const auto& [k, v] : d) got.insert(k);
    // Equality works both ways, so a key added to a resource file has to be added to these tables
    // too.
    EXPECT_EQ(got, want);

    // The same device name is stored twice, here as a string and below as a literal name.
    EXPECT_EQ(d.at("OutputDeviceName")->token.get_if<Token::String>()->bytes, dev);
    EXPECT_EQ(resource_text::literal(*d.at("OutputDevice")), dev);
    EXPECT_EQ(resource_text::numbers(*d.at("PageSize")), (std::vector<double>{612, 792}));
    EXPECT_EQ(resource_text::numbers(*d.at("HWResolution")), (std::vector<double>{300, 300}));
    // Only the way the number is written is checked: the first margin must be a real, not an
    // integer.
    EXPECT_EQ(d.at("Margins")->items.at(0).token.kind(), Token::kReal);
    EXPECT_DOUBLE_EQ(resource_text::number(*d.at("BitsPerPixel")), 24);
    EXPECT_DOUBLE_EQ(resource_text::number(*d.at("Colors")), 3);
    EXPECT_DOUBLE_EQ(resource_text::number(*d.at("PageCount")), 0);
    // In PostScript null, true and false are ordinary executable names, so the scanner hands them
    // over as names and not as values.
    EXPECT_TRUE(resource_text::is_name(*d.at("NumCopies"), "null"));
    EXPECT_TRUE(resource_text::is_name(*d.at(".IsPageDevice"), "true"));
    EXPECT_TRUE(resource_text::is_name(*d.at("Separations"), "false"));
    EXPECT_EQ(resource_text::literal(*d.at("ProcessColorModel")), "DeviceRGB");
    EXPECT_EQ(resource_text::literal(*d.at("StrokeMethod")), "NativeStroke");
    for (const char* dict : {"InputAttributes", "OutputAttributes", "Policies"}) {
      EXPECT_EQ(d.at(dict)->token.kind(), Token::kDictBegin) << dict;
      EXPECT_TRUE(d.at(dict)->items.empty()) << dict;
    }
    // Install: .9 setflat {} settransfer /DeviceRGB setcolorspace
    const auto& install = d.at("Install")->items;
    // The empty procedure is one node, which makes six items in all.
    ASSERT_EQ(install.size(), 6u);
    EXPECT_DOUBLE_EQ(resource_text::number(install[0]), 0.9);
    EXPECT_TRUE(resource_text::is_name(install[1], "setflat"));
    EXPECT_TRUE(install[2].items.empty());
    EXPECT_TRUE(resource_text::is_name(install[5], "setcolorspace"));
    // Only the png device announces its pages.
    const auto has_string = [](const auto& self, const resource_text::Node& n) -> bool {
      if (n.token.kind() == Token::kString) return true;
      for (const auto& i : n.items)
        if (self(self, i)) return true;
      return false;
    };
    // Checked in both directions: png must have a string in EndPage, and pdf and viewer must have
    // none.
    EXPECT_EQ(has_string(has_string, *d.at("EndPage")), dev == "png");
  }
}

}  // namespace
