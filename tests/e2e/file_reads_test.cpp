// What a document run by the vorn executable may read: by default the files
// beside and below its input file, the built-in and installed resources and
// the standard files; everything else, however the path is written, answers
// invalidfileaccess, and `status` and `filenameforall` do not see it.
// --allow-file-reads lifts the limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::run_vorn;

// A document folder D with a file beside the document, one below it, a
// link to a file outside and a link to the outside folder, and that outside
// folder O with a secret, under one canonical temporary root.
struct ReadTree {
  std::string root, doc, outside;
  ReadTree() : root(fs::canonical(vorn_test::make_temp_dir("file_reads")).string()) {
    doc = root + "/D";
    outside = root + "/O";
    fs::create_directories(doc + "/sub");
    fs::create_directories(outside);
    vorn_test::write_file(doc + "/data.txt", "beside\n");
    vorn_test::write_file(doc + "/sub/inner.txt", "below\n");
    vorn_test::write_file(doc + "/sub/lib.ps", "/fromlib (ran) def\n");
    vorn_test::write_file(outside + "/secret.txt", "secret\n");
    // In the current directory of the runs: a name the document may not
    // see there is looked for beside the document instead.
    vorn_test::write_file(outside + "/data.txt", "current directory\n");
    vorn_test::write_file(outside + "/secret.ps", "/fromsecret (ran) def\n");
    fs::create_symlink(outside + "/secret.txt", doc + "/link.txt");
    fs::create_directory_symlink(outside, doc + "/uplink");
  }
  ~ReadTree() { fs::remove_all(root); }
  ReadTree(const ReadTree&) = delete;
  ReadTree& operator=(const ReadTree&) = delete;
};

// Procedures that print one line per probe: a file's first line or the
// error's name; whether `status` sees a file; the names `filenameforall`
// hands out; whether `run` runs a file.
const std::string kProbes = R"(
/err { $error /errorname get 64 string cvs print $error /newerror false put } def
/probe { dup print (: ) print
  { (r) file 64 string readline pop print } stopped { pop pop err } if (\n) print } def
/seen { dup print (: ) print status { pop pop pop pop (seen) } { (unseen) } ifelse print (\n) print } def
/list { dup print (:) print { ( ) print print } 1024 string filenameforall (\n) print } def
/runs { dup print (: ) print { run (ran) print } stopped { pop err } if (\n) print } def
)";

std::string probe_document(const ReadTree& t) {
  const std::string& D = t.doc;
  const std::string& O = t.outside;
  return kProbes +
         "(data.txt) probe\n"                      // beside the document, by a relative name
         "(" + D + "/sub/inner.txt) probe\n"       // below it
         "(" + D + "/none.txt) probe\n"            // beside it, absent
         "(" + O + "/secret.txt) probe\n"          // outside
         "(" + O + "/none.txt) probe\n"            // outside and absent: no hint that it is absent
         "(" + D + "/sub/../../O/secret.txt) probe\n"
         "(" + D + "/link.txt) probe\n"
         "(" + D + "/uplink/secret.txt) probe\n"
         "(/etc/passwd) probe\n"
         "(/proc/self/environ) probe\n"
         "(%stdin) probe\n"
         "(" + D + "/data.txt) seen\n"
         "(" + O + "/secret.txt) seen\n"
         "(" + D + "/link.txt) seen\n"
         "(/etc/passwd) seen\n"
         "(" VORN_URW_T1_DIR "/NimbusRoman-Regular.t1) seen\n"
         "(Init/sysdict.ps) seen\n"
         "(" + D + "/*) list\n"
         "(" + O + "/*) list\n"
         "(/etc/pass*) list\n"
         "(" + D + "/sub/lib.ps) runs\n"
         "(" + O + "/secret.ps) runs\n";
}

TEST(FileReads, DocumentsReadOnlyWhatTheRunWasGiven) {
  ReadTree t;
  const std::string doc = t.doc + "/doc.ps";
  vorn_test::write_file(doc, probe_document(t));
  // Run from the outside folder: the current directory gives no leave.
  const auto r = run_vorn({"--device", "null", doc}, "from stdin\n", t.outside);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string& D = t.doc;
  const std::string& O = t.outside;
  EXPECT_EQ(r.out,
            "data.txt: beside\n"
            + D + "/sub/inner.txt: below\n"
            + D + "/none.txt: undefinedfilename\n"
            + O + "/secret.txt: invalidfileaccess\n"
            + O + "/none.txt: invalidfileaccess\n"
            + D + "/sub/../../O/secret.txt: invalidfileaccess\n"
            + D + "/link.txt: invalidfileaccess\n"
            + D + "/uplink/secret.txt: invalidfileaccess\n"
            "/etc/passwd: invalidfileaccess\n"
            "/proc/self/environ: invalidfileaccess\n"
            "%stdin: from stdin\n"
            + D + "/data.txt: seen\n"
            + O + "/secret.txt: unseen\n"
            + D + "/link.txt: unseen\n"
            "/etc/passwd: unseen\n"
            VORN_URW_T1_DIR "/NimbusRoman-Regular.t1: seen\n"
            "Init/sysdict.ps: seen\n"
            + D + "/*: " + D + "/data.txt " + D + "/doc.ps " + D + "/sub\n"
            + O + "/*:\n"
            "/etc/pass*:\n"
            + D + "/sub/lib.ps: ran\n"
            + O + "/secret.ps: invalidfileaccess\n");
}

// The resource folders are the program's own: a "Font" folder in the
// current directory is none of them, whatever the program's resource
// folder lacks.
TEST(FileReads, FontFolderOfTheCurrentDirectoryIsNoResourceFolder) {
  ReadTree t;
  fs::create_directories(t.outside + "/Font");
  vorn_test::write_file(t.outside + "/Font/secret.txt", "font folder secret\n");
  const std::string doc = t.doc + "/doc.ps";
  vorn_test::write_file(doc, kProbes +
                                 "(Font/secret.txt) probe\n"
                                 "(Font/secret.txt) seen\n"
                                 "(Font/*) list\n"
                                 "(" + t.outside + "/Font/secret.txt) probe\n"
                                 "(" + t.outside + "/Font/*) list\n");
  const auto r = run_vorn({"--device", "null", doc}, "", t.outside);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Font/secret.txt: invalidfileaccess\n"
                   "Font/secret.txt: unseen\n"
                   "Font/*:\n" +
                       t.outside + "/Font/secret.txt: invalidfileaccess\n" + t.outside + "/Font/*:\n");
}

TEST(FileReads, AllowFileReadsLiftsTheLimit) {
  ReadTree t;
  const std::string doc = t.doc + "/doc.ps";
  vorn_test::write_file(doc, kProbes +
                                 "(data.txt) probe\n"
                                 "(" + t.outside + "/secret.txt) probe\n"
                                 "(" + t.doc + "/link.txt) probe\n"
                                 "(" + t.outside + "/secret.txt) seen\n"
                                 "(" + t.outside + "/*) list\n"
                                 "(" + t.outside + "/secret.ps) runs\n");
  const auto r = run_vorn({"--device", "null", "--allow-file-reads", doc}, "", t.outside);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string& O = t.outside;
  EXPECT_EQ(r.out, "data.txt: current directory\n"
                   + O + "/secret.txt: secret\n"
                   + t.doc + "/link.txt: secret\n"
                   + O + "/secret.txt: seen\n"
                   + O + "/*: " + O + "/data.txt " + O + "/secret.ps " + O + "/secret.txt\n"
                   + O + "/secret.ps: ran\n");
}

// A refused read that the document does not catch ends its job with the
// usual error report, naming the error and the operator.
TEST(FileReads, UncaughtRefusalIsReported) {
  ReadTree t;
  const std::string doc = t.doc + "/doc.ps";
  vorn_test::write_file(doc, "(" + t.outside + "/secret.txt) (r) file\n");
  const auto r = run_vorn({"--device", "null", doc});
  EXPECT_NE(r.out.find("%%[ Error: invalidfileaccess; OffendingCommand: file ]%%\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("secret\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Job 1 FAILED"), std::string::npos) << r.err;
}

TEST(FileReads, HelpNamesTheOption) {
  const auto r = run_vorn({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--allow-file-reads      let documents read any file"), std::string::npos) << r.out;
}

}  // namespace
