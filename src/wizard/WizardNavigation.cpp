// Moving between the wizard's pages, and the work done on arrival: the
// prerequisite check on the prerequisite page, the installation on the
// result page. Commands run on the worker thread; the page switch waits for
// their result, so a page is shown complete.
#include "engine/Runners.h"
#include "text/Process.h"
#include "trial/Trial.h"
#include "wizard/GuiString.h"
#include "wizard/MessageWindow.h"
#include "wizard/PageLayout.h"
#include "wizard/WizardWindow.h"

namespace {
constexpr PageLayout::Cells kFinish = PageLayout::kFinishCells;
}

void EndWizardRun(const std::string& line, int status) {
  WriteOut(line + "\n");
  EndProcess(status);
}

bool WizardAnswered(const ShellContext& context, const ProbeAnswer& answer) {
  if (answer.problem == CaptureProblem::None) return answer.yes;
  EndWizardRun(CaptureProblemLine(context, answer.problem), CaptureProblemStatus(answer.problem));
}

void WizardWindow::OnBackNext(Step step) {
  if (worker_.Running()) return;
  // Pressed before the first frame: the rest of the window first, and the
  // welcome tests' ps done before another command writes ./stdout.
  BuildHiddenPages();
  FinishWelcomeTests();
  if (step == Step::Back && current_page_ > 0) --current_page_;
  if (step == Step::Next && current_page_ < kPastLastPage) ++current_page_;

  switch (current_page_) {
    case static_cast<int>(WizardPage::Welcome):
      HideBack();
      break;
    case static_cast<int>(WizardPage::Licence):
      ShowBackNext();
      break;
    case static_cast<int>(WizardPage::Prerequisites):
      if (licence_accept_.get_active()) {
        RunPrerequisiteCheck();
        return;  // the page is shown when the check is over
      }
      --current_page_;
      ShowMessageWindow(state_, *this, state_.messages.Gui(GuiText::LicenceNotAccepted));
      break;
    case static_cast<int>(WizardPage::Result):
      RunInstallPage();
      return;  // the page is shown when the installation is over
    default:
      break;
  }
  ShowCurrentPage();
}

void WizardWindow::HideBack() { back_.hide(); }

void WizardWindow::ShowBackNext() {
  back_.show();
  next_.show();
}

void WizardWindow::ShowCurrentPage() {
  // The value past the last page names no page: the notebook stays.
  if (current_page_ < kPastLastPage) notebook_.set_current_page(current_page_);
}

int WizardWindow::ExitStatus() const {
  if (last_installation_failed_) return kExitCommandFailed;
  if (backup_failed_) return kExitCannotWork;
  return setup_step_failed_ ? kExitSetupStepFailed : kExitOk;
}

bool WizardWindow::on_delete_event(GdkEventAny* event) {
  // A window closed in the middle of an installation would leave neither
  // the new nor the previous installation.
  if (worker_.Running()) return true;
  return Gtk::Window::on_delete_event(event);
}

void WizardWindow::SetBusy(bool busy) {
  back_.set_sensitive(!busy);
  next_.set_sensitive(!busy);
  cancel_.set_sensitive(!busy);
  // Nothing on the page may change while its commands run.
  notebook_.set_sensitive(!busy);
  if (busy) {
    progress_label_.set_text("");
    progress_box_.show();
    progress_spinner_.start();
    // The focus follows the work: the line that names each command.
    progress_label_.grab_focus();
  } else {
    progress_spinner_.stop();
    progress_box_.hide();
  }
  SetAccessibleBusy(*this, busy);
}

void WizardWindow::ShowRunningCommand(const std::string& commandLine) {
  // The error capture is the installer's business, not the user's.
  std::string_view command = commandLine;
  if (command.ends_with(ErrorCaptureSuffix)) command.remove_suffix(ErrorCaptureSuffix.size());
  Glib::ustring text = ShowableText(command);
  progress_label_.set_text(text);
  progress_label_.set_tooltip_text(text);
}

void WizardWindow::RunPrerequisiteCheck() {
  auto filling = std::make_shared<PrerequisiteFilling>();
  SetBusy(true);
  worker_.Start([this, filling] { *filling = FillPrerequisiteRows(state_); },
                [this](const std::string& line) { ShowRunningCommand(line); },
                [this, filling] {
                  if (filling->captureProblem != CaptureProblem::None) {
                    EndWizardRun(CaptureProblemLine(state_.Shell(), filling->captureProblem),
                                 CaptureProblemStatus(filling->captureProblem));
                  }
                  FillPrerequisiteList(*filling);
                  backup_failed_ = filling->backupFailed;
                  // Nothing may be installed over a previous installation
                  // that could not be saved.
                  if (filling->allPresent && !filling->backupFailed) {
                    next_.show();
                  } else {
                    next_.hide();
                  }
                  SetBusy(false);
                  ShowCurrentPage();
                  FocusFirstControl();
                });
}

void WizardWindow::FillPrerequisiteList(const PrerequisiteFilling& filling) {
  prerequisite_store_->clear();
  for (const StepRow& row : filling.rows) AppendRow(prerequisite_store_, row);
  ShowPrerequisiteLine(filling);
}

void WizardWindow::ShowPrerequisiteLine(const PrerequisiteFilling& filling) {
  // Which prerequisite is missing and what to do: the first and the last of
  // the three lines the console gives it.
  Glib::ustring line;
  for (std::size_t explanation : filling.missingExplanations) {
    if (!line.empty()) line += " ";
    line += ShowableText(state_.messages.Console(explanation).view()) + " " +
            ShowableText(state_.messages.Console(explanation + 2).view());
  }
  if (line.empty() && filling.backupFailed) line = Text(GuiText::BackupFailed);
  prerequisite_line_.set_text(line);
  prerequisite_line_.set_visible(!line.empty());
  if (line.empty()) {
    StopDescribing(prerequisite_view_, prerequisite_line_);
  } else {
    DescribeBy(prerequisite_view_, prerequisite_line_);
  }
}

void WizardWindow::RunInstallPage() {
  InstallationOptions options;
  options.makePppdSetUid = setuid_option_.get_active();
  options.installIpScripts = ip_scripts_option_.get_active();
  auto result = std::make_shared<InstallationResult>();
  SetBusy(true);
  worker_.Start([this, options, result] { *result = RunInstallation(state_, options); },
                [this](const std::string& line) { ShowRunningCommand(line); },
                [this, result] {
                  if (result->scriptProblem)
                    EndWizardRun(result->scriptProblem->line, result->scriptProblem->status);
                  if (result->captureProblem != CaptureProblem::None) {
                    EndWizardRun(CaptureProblemLine(state_.Shell(), result->captureProblem),
                                 CaptureProblemStatus(result->captureProblem));
                  }
                  ShowInstallation(*result);
                  SetBusy(false);
                  ShowCurrentPage();
                  FocusFirstControl();
                });
}

void WizardWindow::ShowInstallation(const InstallationResult& result) {
  result_store_->clear();
  for (const StepRow& row : result.rows) AppendRow(result_store_, row);
  if (InTrialView()) {
    // A trial installs into a throw-away view of the file system.
    (*result_store_->append())[columns_.label] = ShowableText(state_.messages.Gui(GuiText::TrialFinished));
  }
  last_installation_failed_ = !result.succeeded;
  ShowSummary(result);
  setup_step_failed_ = result.setupStepFailed;
  next_.hide();
  if (result.succeeded) {
    back_.hide();
    cancel_.hide();
    AddFinishButton();
  }
}

void WizardWindow::AddFinishButton() {
  if (finish_ != nullptr) return;
  finish_ = Gtk::manage(new Gtk::Button(finish_label_, true));
  window_grid_.Attach(*finish_, kFinish.left, kFinish.right, kFinish.top, kFinish.bottom);
  // Closing the window ends the main loop; the installation succeeded, so
  // the process ends with status 0.
  finish_->signal_clicked().connect([this] { hide(); });
  finish_->show();
}

void WizardWindow::ShowSummary(const InstallationResult& result) {
  Glib::ustring summary;
  if (result.succeeded) {
    summary = Text(GuiText::Installed) + " " + Text(GuiText::HowToStart);
  } else {
    // What is true after the failure: nothing reached the system (a private
    // view), or the restore put back the previous installation, or, with
    // none, removed what the installation had put in place; a failed
    // restore names its first failed command.
    Glib::ustring after;
    if (result.nothingChanged) {
      after = ShowableText(state_.messages.Console(ConsoleText::NotInstalled).str());
    } else if (result.restoreFailed) {
      after = Text(state_.previousInstallFound ? GuiText::RestoreFailed : GuiText::RemovalFailed) + " " +
              ShowableText(result.failedRestoreCommand);
    } else {
      after = Text(state_.previousInstallFound ? GuiText::Restored : GuiText::NothingToRestore);
    }
    summary = Text(GuiText::FailedAt) + " " + ShowableText(result.failedCommand) + ". " + after;
  }
  result_summary_.set_text(summary);
}

void WizardWindow::AppendRow(Glib::RefPtr<Gtk::ListStore>& store, const StepRow& step) {
  Gtk::TreeModel::Row row = *store->append();
  row[columns_.label] = ShowableText(step.label);
  std::size_t status = step.skipped ? GuiText::Skipped : step.ok ? GuiText::StatusOk : GuiText::StatusFailed;
  row[columns_.status] = ShowableText(state_.messages.Gui(status));
  if (step.detail.empty()) return;
  Glib::ustring detail = ShowableText(step.detail);
  row[columns_.detail] = detail;
  // Read row by row, each line of error output says whose it is.
  Glib::ustring whose = Text(GuiText::ErrorOutputOf) + " " + ShowableText(step.label);
  std::size_t start = 0;
  while (start < step.detail.size()) {
    std::size_t end = step.detail.find('\n', start);
    if (end == std::string::npos) end = step.detail.size();
    Gtk::TreeModel::Row line = *store->append();
    line[columns_.label] = ShowableText("    " + step.detail.substr(start, end - start));
    line[columns_.status] = whose;
    line[columns_.detail] = detail;
    start = end + 1;
  }
}

std::vector<ListRow> WizardWindow::Rows(const Glib::RefPtr<Gtk::ListStore>& store) const {
  std::vector<ListRow> rows;
  for (const Gtk::TreeModel::Row& row : store->children()) {
    rows.push_back({Glib::ustring(row[columns_.label]).raw(),
                    Glib::ustring(row[columns_.status]).raw()});
  }
  return rows;
}
