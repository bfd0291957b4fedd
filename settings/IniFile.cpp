// The two routines every settings access goes through, and the session that
// holds the file for one whole load or save.
#include "settings/IniFile.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"
#include "settings/ReplaceFile.h"

namespace kwel {

std::string IniFileName;

namespace inifile {

void ThrowWriteError(const std::string& fileName) {
  throw EIniFileException(FormatText(texts::SIniFileWriteError, fileName));
}

bool IsTempNameFor(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + kTempNameChars + kTempNameEnd.size()) return false;
  if (!name.starts_with(base) || name[base.size()] != '.' || !name.ends_with(kTempNameEnd))
    return false;
  const std::string_view random = name.substr(base.size() + 1, kTempNameChars);
  return random.find_first_not_of(kTempNameAlphabet) == std::string_view::npos;
}

}  // namespace inifile

struct IniFileSession::State {
  std::string fileName;
  std::unique_ptr<inifile::SettingsFile> file;
  bool haveRead = false;
  inifile::ReadResult readResult = inifile::ReadResult::Missing;
  IniText text;

  explicit State(const std::string& name) : fileName(name) {
    file = inifile::OpenSettingsFile(name);
  }

  void ReadOnce() {
    if (haveRead) return;
    haveRead = true;
    Read();
  }

  void Read() {
    std::string bytes;
    readResult = file->Read(bytes);
    if (readResult != inifile::ReadResult::Ok) bytes.clear();
    text = DecodeIniText(std::move(bytes));
    spanFound = false;
  }

  std::string Value(const std::string& section, const std::string& key) {
    ReadOnce();
    if (readResult != inifile::ReadResult::Ok) return {};
    // The section is looked for once for all the reads of a load.
    if (!spanFound || spanSection != section) {
      span = IniFindSection(text.text, section);
      spanSection = section;
      spanFound = true;
    }
    return span ? IniReadKey(text.text, *span, key) : std::string();
  }

  // Where the section last read lies in the text, until the text changes.
  bool spanFound = false;
  std::string spanSection;
  std::optional<IniSpan> span;

  void Write(const std::string& section, const std::string& key, const std::string& value) {
    ReadOnce();
    for (int attempt = 0;; ++attempt) {
      if (readResult == inifile::ReadResult::Failed) inifile::ThrowWriteError(fileName);
      // The new text goes into the spare buffer, which then swaps places with
      // the text: a save holds two texts, however many keys it writes.
      if (spare.capacity() < text.text.size() + value.size() + 256)
        spare.reserve(text.text.size() + value.size() + inifile::kReadSlack);
      IniWriteValue(text.text, section, key, value, spare);
      bool replaced;
      if (text.encoding == IniEncoding::Bytes) {
        replaced = file->Replace(spare);
      } else {
        IniText next{text.encoding, std::move(spare), text.oddByte};
        replaced = file->Replace(EncodeIniText(next));
        spare = std::move(next.text);
      }
      if (replaced) {
        text.text.swap(spare);
        readResult = inifile::ReadResult::Ok;  // the file exists now, with this text
        spanFound = false;
        return;
      }
      // Someone else created the file meanwhile; it is ours now: start from it.
      if (attempt >= 3) inifile::ThrowWriteError(fileName);
      Read();
    }
  }

  std::string spare;
};

namespace {

// The innermost session alive; sessions nest like the scopes that hold them.
IniFileSession* g_innermost = nullptr;

}  // namespace

IniFileSession::IniFileSession(const std::string& fileName)
    : state_(std::make_unique<State>(fileName)), outer_(g_innermost) {
  g_innermost = this;
}

IniFileSession::~IniFileSession() { g_innermost = outer_; }

// Reaches the session's state for the routines below.
struct IniFileSessionAccess {
  static IniFileSession::State* Find(const std::string& fileName) {
    for (IniFileSession* s = g_innermost; s; s = s->outer_) {
      if (s->state_->fileName == fileName) return s->state_.get();
    }
    return nullptr;
  }
};

namespace {

IniFileSession::State* SessionFor(const std::string& fileName) {
  return IniFileSessionAccess::Find(fileName);
}

}  // namespace

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key) {
  if (fileName.empty()) return {};
  if (IniFileSession::State* s = SessionFor(fileName)) return s->Value(section, key);
  IniFileSession::State single(fileName);
  return single.Value(section, key);
}

void WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (fileName.empty()) inifile::ThrowWriteError(fileName);
  if (IniFileSession::State* s = SessionFor(fileName)) return s->Write(section, key, value);
  IniFileSession::State single(fileName);
  single.Write(section, key, value);
}

}  // namespace kwel
