// What the transactions tell the user, kept in one place.
#pragma once

inline constexpr const char* kTransactionFallbackLead = "Note: no private view for the changes (";
inline constexpr const char* kTransactionFallbackTail =
    "); the commands change the system directly, as without --transaction.";
inline constexpr const char* kTransactionRefusedLead = "Error: --transaction: no private view for the changes (";
inline constexpr const char* kTransactionRefusedTail = "); nothing was run.";
inline constexpr const char* kApplyingChanges = "Applying the changes";
inline constexpr const char* kCommitFailed = "Error: the changes could not be applied: ";
inline constexpr const char* kCommitRolledBack = "The system was left as it was.";
