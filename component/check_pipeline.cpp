/*
 * Runs one address check in two stages around the deliverability probe. PrepareCheck logs and
 * judges the syntax, looks the name up on the lists and the lookalike check, and settles what it
 * can without asking anyone: overlong input, invalid syntax, special-use names and probing
 * switched off. Otherwise it fills a ProbeTarget and leaves finished false. FinishCheck takes the
 * probe's verdict, reply and comment and passes them, with the saved findings, through Annotate.
 * Annotate sets the list flags, may lower Valid to Risky, and adds the cleaning notes and a typo
 * suggestion to the one-sentence comment. RunCheck chains the two stages and opens the store only
 * when a probe is needed.
 */
#include "component/check_pipeline.h"

#include <cctype>
#include <optional>

#include "component/lists/domain_lists.h"
#include "component/lists/lookalike.h"
#include "component/lists/typo.h"
#include "component/probe/deliverability.h"
#include "component/store/memory.h"
#include "component/store/store.h"
#include "component/syntax/address.h"

namespace verifier {
namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) {
    // The separator goes in only once text is non-empty, so empty leading parts add none: {"",
    // "a"} gives "a".
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// The comment is one sentence: the finding, then what cleaning did to the
// address the user typed, so a changed address never goes unnoticed.
std::string Sentence(std::string finding, const AddressCheck& address) {
  // Example: the finding "x is disposable" with the changes {"removed spaces"} becomes "X is
  // disposable; cleaning removed spaces.". Only the first byte goes through toupper.
  if (!address.changes.empty()) finding += "; cleaning " + Join(address.changes, ", ");
  if (!finding.empty()) finding[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(finding[0])));
  return finding + ".";
}

// A listed domain as the user reads it: the same number of trailing labels
// of the shown (U-label) domain as the listed A-label domain has.
std::string ShownForm(const std::string& listed, const AddressCheck& address) {
  if (listed.empty()) return listed;
  // Example: the listed "example.co.uk" has 3 labels, so for the domain "mail.example.co.uk" three
  // rfind steps stop at the dot before "example", giving "example.co.uk".
  std::size_t labels = 1;
  for (const char c : listed) labels += c == '.';
  const std::string_view domain = address.domain();
  std::size_t at = domain.size();
  for (std::size_t k = 0; k < labels && at != std::string_view::npos; ++k)
    at = at == 0 ? std::string_view::npos : domain.rfind('.', at - 1);
  return std::string(at == std::string_view::npos ? domain : domain.substr(at + 1));
}

// A listed name as the comment and the log show it: a local part quoted.
std::string Shown(const ListDescription& list, const std::string& name) {
  return list.matches == ListMatch::LocalPart ? "\"" + name + "\"" : name;
}

// What the lists say about the address and whether its domain is written to
// look like a large provider's, told in the log as it is found. Domains are
// named as the user reads them.
Findings FindOnLists(const AddressCheck& address, CheckLog& log) {
  Findings findings;
  ListFindings& found = findings.lists;
  // The lookup uses the A-label domain. The loop below then replaces each domain match in place
  // with its shown form, so Annotate later names it as the user wrote it.
  found = LookUpLists(address.local_part(), address.ascii_domain());
  for (const ListDescription& list : kLists) {
    std::string& name = found[list.list];
    if (name.empty()) continue;
    const std::string where = std::string(" on the ") + list.log_name + " list (" + ListSource(list.list) + ")";
    if (list.matches == ListMatch::Domain) {
      name = ShownForm(name, address);
      log.Line("lists: the domain falls under " + name + where);
    } else {
      log.Line("lists: the local part " + Shown(list, name) + " is" + where);
    }
  }
  // The lookalike check is given the shown (U-label) domain, not the A-label one.
  if (const std::optional<Lookalike> like = FindLookalike(address.domain())) {
    findings.lookalike = Describe(*like);
    log.Line("lookalike: " + findings.lookalike + " (" + ConfusablesSource() + ")");
  }
  return findings;
}

// Adds the lists' findings, a lookalike and a typo suggestion to an outcome
// whose comment holds its finding alone: a disposable domain makes the
// verdict at best Risky; nothing else changes it.
void Annotate(CheckOutcome& outcome, std::string finding, const AddressCheck& address, const Findings& findings,
              DomainMail mail, CheckLog& log) {
  const ListFindings& found = findings.lists;
  // Invalid or overlong input never reaches Annotate, so for it these flags stay false.
  outcome.disposable = !found[NameList::Disposable].empty();
  outcome.free_provider = !found[NameList::FreeProvider].empty();
  outcome.role_account = !found[NameList::Role].empty();
  for (const ListDescription& list : kLists) {
    const std::string& name = found[list.list];
    if (name.empty()) continue;
    finding += "; " + Shown(list, name) + " is " + list.meaning;
    // Only Valid is lowered. Invalid, Risky and Unknown stay as they are, so a disposable domain
    // never raises a verdict.
    if (list.list == NameList::Disposable && outcome.verdict == Verdict::Valid) {
      outcome.verdict = Verdict::Risky;
      outcome.reason = vrDisposableDomain;
      finding += ", so the verdict is Risky rather than Valid";
      log.Line("verdict lowered from Valid to Risky: the domain is disposable");
    }
  }
  if (!findings.lookalike.empty()) finding += "; " + findings.lookalike;
  outcome.comment = Sentence(std::move(finding), address);
  // Address literals get no suggestion, and the comment is already complete for them.
  if (address.domain_kind != DomainKind::Name) return;
  const std::string suggested = SuggestDomain(address.ascii_domain(), mail);
  if (suggested.empty()) return;
  outcome.suggestion = std::string(address.local_part()) + "@" + suggested;
  const std::string question = "did you mean " + outcome.suggestion + "?";
  log.Line("suggestion: " + question);
  outcome.comment.back() = ';';
  outcome.comment += " " + question;
}

CheckOutcome RefuseOverlongInput(std::string_view address, CheckLog& log) {
  log.Line("syntax: not judged: the input is longer than " + std::to_string(kMaxInputBytes) + " bytes");
  CheckOutcome refused;
  // Refused before CheckAddress runs, so cleaned stays "" and no list is consulted.
  refused.verdict = Verdict::Invalid;
  refused.reason = vrSyntaxInvalid;
  refused.comment = "The address is not valid: the input is " + std::to_string(address.size()) +
                    " bytes long, longer than " + std::to_string(kMaxInputBytes) +
                    " bytes, which no real address with its name and comments comes near.";
  return refused;
}

void LogSyntax(const AddressCheck& checked, CheckLog& log) {
  for (const auto& change : checked.changes) log.Line("cleaning: " + change);
  log.Line("cleaned address: \"" + std::string(checked.cleaned()) + "\"");
  if (checked.domain_kind == DomainKind::Name && checked.ascii_domain() != checked.domain())
    log.Line("domain in ASCII (A-label) form: " + std::string(checked.ascii_domain()));
  // valid_as_given concerns the input before cleaning. The verdict rests on valid, which
  // PrepareCheck tests after this.
  log.Line(std::string("as given, the input ") +
           (checked.valid_as_given ? "is" : "is not") + " a mailbox usable in an SMTP envelope");
}

// Settles the outcome of a special-use domain that is never asked about;
// false for a name that is asked like any other.
bool SettleSpecialUse(const AddressCheck& checked, const Findings& found, CheckOutcome& outcome, CheckLog& log) {
  const SpecialUseName* special = SpecialUseEntry(checked.special_use());
  // A null entry means the domain is not a special-use name, and the check goes on.
  if (!special) return false;
  const std::string name(special->name);
  log.Line("note: the domain is a special-use name (" + name + ")");
  // Set for every special-use name. In the fall-through cases below, the not-probed path or
  // FinishCheck later overwrites it.
  outcome.reason = vrSpecialUseDomain;
  // Names that public DNS never answers for: asking would only leak the
  // address to the resolver and end in the same answer.
  switch (special->use) {
    case SpecialUse::Invalid:
      // .invalid is the only case given a verdict here. The other settled names keep the default
      // Unknown.
      outcome.verdict = Verdict::Invalid;
      Annotate(outcome, "the domain is under .invalid, which never exists (" + std::string(special->rfc) + ")",
               checked, found, DomainMail::NotLookedUp, log);
      return true;
    case SpecialUse::Localhost:
    case SpecialUse::Local:
    case SpecialUse::Onion:
    case SpecialUse::Alt:
      log.Line("deliverability: not checked (." + name + " names are not in public DNS)");
      Annotate(outcome,
               "the syntax is valid; deliverability was not checked, as ." + name + " names are not in public DNS",
               checked, found, DomainMail::NotLookedUp, log);
      return true;
    case SpecialUse::None:
    case SpecialUse::Test:
    case SpecialUse::Example:
    case SpecialUse::HomeArpa:
      // These names are asked about like any other, after the note above has been logged.
      break;
  }
  return false;
}

}  // namespace

PreparedCheck PrepareCheck(std::string_view address, const Settings& settings, CheckLog& log,
                           const std::function<void(CheckStatus)>& on_stage) {
  on_stage(kStatusSyntax);
  // Logged before the size test. CheckLog cuts a line over kLineLimit bytes down to its first and
  // last kLineShown bytes, so even overlong input adds a bounded line.
  log.Line("address as given: \"" + std::string(address) + "\" (" + std::to_string(address.size()) +
           " bytes)");
  PreparedCheck prepared;
  // Set first so that every early return below is finished. Only the probe path at the end clears
  // it.
  prepared.finished = true;
  if (address.size() > kMaxInputBytes) {
    prepared.outcome = RefuseOverlongInput(address, log);
    return prepared;
  }
  prepared.address = CheckAddress(address);
  const AddressCheck& checked = prepared.address;
  LogSyntax(checked, log);

  CheckOutcome& outcome = prepared.outcome;
  outcome.cleaned = checked.cleaned();
  // Invalid syntax skips the lists and Annotate: its comment carries only the reason and the
  // cleaning notes, with no flags and no suggestion.
  if (!checked.valid) {
    log.Line("syntax: invalid: " + checked.reason);
    outcome.verdict = Verdict::Invalid;
    outcome.reason = vrSyntaxInvalid;
    outcome.comment = Sentence("the address is not valid: " + checked.reason, checked);
    return prepared;
  }
  log.Line("syntax: valid");
  // Only named domains are looked up, so for an address literal findings stays empty. The lookup
  // comes before SettleSpecialUse so that its comments include the findings.
  if (checked.domain_kind == DomainKind::Name) prepared.findings = FindOnLists(checked, log);
  if (SettleSpecialUse(checked, prepared.findings, outcome, log)) return prepared;

  if (!settings.probe) {
    log.Line("deliverability: not checked (probing is off in the settings)");
    outcome.reason = vrNotProbed;
    Annotate(outcome, "the syntax is valid; deliverability was not checked", checked, prepared.findings,
             DomainMail::NotLookedUp, log);
    return prepared;
  }

  // From here the outcome holds only cleaned; FinishCheck fills in the rest from the probe.
  prepared.finished = false;
  ProbeTarget& target = prepared.target;
  target.local_part = checked.local_part();
  target.ascii_domain = checked.ascii_domain();
  target.domain_is_literal = checked.domain_kind != DomainKind::Name;
  target.needs_smtputf8 = checked.needs_smtputf8;
  return prepared;
}

CheckOutcome FinishCheck(PreparedCheck& prepared, ProbeResult probed, CheckLog& log) {
  // prepared.outcome is moved from, so a second call with the same PreparedCheck would start from
  // a moved-from outcome.
  CheckOutcome outcome = std::move(prepared.outcome);
  outcome.verdict = probed.verdict;
  outcome.reason = probed.reason;
  outcome.reply = std::move(probed.reply);
  outcome.retry_after = probed.retry_after;
  outcome.from_store = probed.from_store;
  // A disposable domain can still lower the probe's Valid to Risky here, and takes_no_mail is
  // passed on to the typo suggestion.
  Annotate(outcome, std::move(probed.comment), prepared.address, prepared.findings,
           probed.takes_no_mail ? DomainMail::TakesNoMail : DomainMail::Other, log);
  return outcome;
}

std::optional<std::chrono::seconds> MaxAge(const Settings& settings) {
  // A negative value gives no age; 0 and above become that many seconds.
  if (settings.max_age_s < 0) return std::nullopt;
  return std::chrono::seconds(settings.max_age_s);
}

CheckOutcome RunCheck(std::string_view address, const Settings& settings,
                      std::chrono::steady_clock::time_point deadline, const CancelSignal& cancel,
                      CheckLog& log, const std::function<void(CheckStatus)>& on_stage) {
  PreparedCheck prepared = PrepareCheck(address, settings, log, on_stage);
  // Checks settled before the probe return without opening the store.
  if (prepared.finished) return std::move(prepared.outcome);
  std::string store_error;
  const std::unique_ptr<Store> store = OpenStore(settings, store_error);
  // memory gets the raw store pointer and any open error. Declared after store, it is destroyed
  // before store.
  CheckMemory memory(store.get(), store_error, settings, log, MaxAge(settings));
  ProbeResult probed = ProbeDeliverability(prepared.target, settings, deadline, cancel, log, on_stage, &memory);
  return FinishCheck(prepared, std::move(probed), log);
}

}  // namespace verifier
