/*
 * Implements the list rules: the two list-name patterns, compiled once on first use, the field
 * checks of Validate, and the member-limit check. Each broken rule adds a message to the
 * validation record under its form key. The member limit comes from the policy file, else
 * configuration, else 300.
 */
#include <string>

#include "models/mlist.h"
#include "models/policy_files.h"
#include "models/validators.h"

namespace models {

namespace {

constexpr const char* kNameValidPattern = R"(^\w[-\w]*(\.[-\w]+)*$)";
// Anchored at the end only, so "team-owner" is barred but "team-owners" and "owner-team" are not.
constexpr const char* kNameInvalidPattern = R"(-(bounces|confirm|join|leave|owner|request|subscribe|unsubscribe)$)";

constexpr size_t kNameMax = 40;
constexpr size_t kDisplayMax = 100;
constexpr size_t kDescriptionMax = 100;
// Only the default for mlist.post_size_limit; a configured value replaces it as the upper bound.
constexpr int64_t kPostSizeLimitMax = 20;
constexpr int64_t kLimitMembers = 300;

platform::Status Compiled(const RE2& re) {
  if (re.ok()) return platform::Status::OK();
  return platform::Status::Error("pattern " + re.pattern() + " does not compile: " + re.error());
}

}  // namespace

const RE2& nameValidRe() {
  // RE2::Quiet keeps a bad pattern from being logged; CheckListPatterns reports it instead.
  static const RE2 re(kNameValidPattern, RE2::Quiet);
  return re;
}

const RE2& nameInvalidRe() {
  static const RE2 re(kNameInvalidPattern, RE2::Quiet);
  return re;
}

platform::Status CheckListPatterns() {
  if (platform::Status s = Compiled(nameValidRe()); !s.ok()) return s;
  return Compiled(nameInvalidRe());
}

void Validate(const platform::Config& config, const MList& mlist, platform::Validation* v) {
  using platform::Match;
  using platform::MaxSize;
  using platform::Required;

  v->Check("mlist.Name", mlist.Name, Required{}).Message("メーリングリスト名は必須です。");
  v->Check("mlist.Name", mlist.Name, MaxSize{kNameMax}).Message("メーリングリスト名が長すぎます。(最大 %d文字)", kNameMax);
  v->Check("mlist.Name", mlist.Name, Match{nameValidRe()}).Message("メーリングリスト名が不正です。");
  v->Check("mlist.Name", mlist.Name, validatorNoMatch{nameInvalidRe()}).Message("そのメーリングリスト名は使用できません。");
  // The administrator list is read first; the black list only for others.
  if (!IsUserInAdmin(mlist.CreatedBy) && IsNameInBlacklist(mlist.Name)) {
    v->Check("mlist.Name", mlist.Name, ValidatorError{}).Message("そのメーリングリスト名は使用できません。");
  }

  v->Check("mlist.Display", mlist.Display, Required{}).Message("名称は必須です。");
  v->Check("mlist.Display", mlist.Display, MaxSize{kDisplayMax}).Message("名称が長すぎます。(最大 %d文字)", kDisplayMax);
  v->Check("mlist.Description", mlist.Description, Required{}).Message("説明は必須です。");
  v->Check("mlist.Description", mlist.Description, MaxSize{kDescriptionMax})
      .Message("説明が長すぎます。(最大 %d文字)", kDescriptionMax);

  // "posters" needs at least one poster; any other PostFrom must come with none, so "any" with one
  // poster is an error.
  if (mlist.PostFrom == "posters") {
    if (mlist.Posters.empty()) {
      v->Check("mlist.PostFrom", mlist.PostFrom, ValidatorError{}).Message("投稿を許可するアドレスが必要です。");
    }
  } else if (!mlist.Posters.empty()) {
    v->Check("mlist.PostFrom", mlist.PostFrom, ValidatorError{}).Message("投稿を許可するアドレスは指定できません。");
  }

  const std::string size = std::to_string(mlist.PostSizeLimit);
  // Zero and below are too small; the upper bound is read from configuration on each call, so 25
  // fails under the default 20.
  if (mlist.PostSizeLimit <= 0) {
    v->Check("mlist.PostSizeLimit", size, ValidatorError{}).Message("投稿メールサイズ制限が小さすぎます。");
  } else if (mlist.PostSizeLimit > config.IntOr("mlist.post_size_limit", kPostSizeLimitMax)) {
    v->Check("mlist.PostSizeLimit", size, ValidatorError{}).Message("投稿メールサイズ制限が大きすぎます。");
  }
}

void ValidateLimitMembers(const platform::Config& config, const MList& mlist, platform::Validation* v,
                          int64_t nsubscribe) {
  const int64_t limit = GetLimitMembers(config, mlist);
  int64_t total = 0;
  // On overflow the sum saturates toward nsubscribe's sign, so a huge request still exceeds the
  // limit instead of wrapping.
  if (__builtin_add_overflow(nsubscribe, static_cast<int64_t>(mlist.Members.size()), &total)) {
    total = nsubscribe > 0 ? INT64_MAX : INT64_MIN;
  }
  // Equal passes: with limit 300 and 299 members, nsubscribe 1 passes and 2 fails.
  if (limit >= total) return;
  v->Check("", mlist.Name, ValidatorError{}).Message("会員数が多すぎます。(最大 %d)", limit);
}

int64_t GetLimitMembers(const platform::Config& config, const MList& mlist) {
  // The configured value, or 300, is used only when the file has no line for this list's name.
  return LimitInFile(kLimitMembersFile, mlist.Name, config.IntOr("mlist.limit.members", kLimitMembers));
}

}  // namespace models
