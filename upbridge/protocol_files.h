// Every file of the bridge's protocol with a board's batch, in WORK, in
// one place: the names, their parser, and the writer of the answer.
//
// The files of node n (1 to 9999, decimal, no leading zeros, any case):
//   UPBR<n>.REQ  the request, written by the batch
//   UPBR<n>.RUN  the request once claimed (renamed from .REQ); locked
//                while the bridge or a run of its own holds it
//   UPBR<n>.TMP  the answer while it is being written
//   UPBR<n>.BAT  the answer, "SET UPEXIT=<code>" CR LF, renamed into place
//                whole from the claim; the batch CALLs and deletes it
//   UPBRIDGE.ON  there while a bridge serves the board; locked by it
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/file_names.h"

constexpr int kMaxNode = 9999;
constexpr std::string_view kPresenceName = kUpbridgeOn.bare;

// Exit codes the bridge answers with, besides the programs' own 0, 1,
// 2-5, 100-161 and 255.  The batch sets 204 and 210-215 itself (215: a
// claim given back as UPBR<n>.TMP, its answer found no room).
constexpr int kExitRefused = 200;      // not a request for uptally or upcredit
constexpr int kExitNotStarted = 201;   // the program could not be started
constexpr int kExitInterrupted = 202;  // the bridge was killed during the run
constexpr int kExitKilled = 203;       // the program was ended by a signal
// A held log whose snapshot of who was on is not whole and cannot be
// taken again (held_tally.h): run, it would credit nobody.
constexpr int kExitNoCaller = 205;

enum class FileKind { kRequest, kClaimed, kTemporary, kResult };

struct ProtocolName {
  enum Match {
    kNotOurs,  // any other file of WORK
    kOurs,     // `node` and `kind` are set
    kBadNode,  // UPBR<x>.REQ/.RUN/.TMP/.BAT with x not a node number
  } match = kNotOurs;
  int node = 0;
  FileKind kind = FileKind::kRequest;
};
ProtocolName ParseProtocolName(std::string_view name);

// Whether `name` starts like one of the protocol's files (UPBR, any
// case): the directory events worth a look.
bool MayBeProtocolName(std::string_view name);

// The canonical (upper-case) name of a node's file.
std::string NodeFileName(int node, FileKind kind);

// The whole paths of these files, one function a kind, each from WORK.
// Node `node`'s file of `kind`, by its canonical name.
std::string NodeFilePath(const std::string& work_dir, int node, FileKind kind);
// A file of WORK by the name a listing of WORK found it under (any case).
std::string ListedWorkFile(const std::string& work_dir, std::string_view name);
// UPBRIDGE.ON.
std::string PresencePath(const std::string& work_dir);

// The answer's bytes: the line the batch CALLs to set UPEXIT.
std::string AnswerBatch(int exit_code);

struct AnswerWrite {
  enum Outcome {
    kWritten,
    kNoRoom,  // a full disk or quota: worth trying again later
    kFailed,  // anything else (WORK not writable, a directory in the way)
  } outcome = kWritten;
  int error = 0;          // errno of the step that failed
  std::string failed;     // the file it failed on
  bool in_claim = false;  // written into the claim's own file: the disk was full
};
// Answers node `node` and takes its claim away in one step, so that a
// claim is answered once: the answer is written as UPBR<node>.TMP,
// renamed over the claim UPBR<node>.RUN, and that renamed to
// UPBR<node>.BAT, so the batch never CALLs half a line.  With no room for
// the temporary the answer is written into the claim's own file, whose
// space it has.  The temporary goes again on a failure.
AnswerWrite WriteAnswer(const std::string& work_dir, int node, int exit_code);

// The code of the answer a claim holds (its run stopped between the
// answer's two renames), or nothing for a claim that holds its request.
// The shipped helpers write no request line that reads as an answer:
// their ECHO leaves blanks before the line end.
std::optional<int> AnswerInClaim(int claim_fd);
