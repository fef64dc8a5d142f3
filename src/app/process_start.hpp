#pragma once
// What the process puts right before anything else runs.

// Descriptors 0, 1 and 2 made valid: one that was closed is opened on
// /dev/null, so no file opened later (the vault, its lock, a source file)
// can become standard input or output and take a question's answer or the
// summary. SIGXFSZ is ignored, so a write past the file-size limit fails
// with EFBIG and the import rolls back like after any failed write.
void prepareProcess();
