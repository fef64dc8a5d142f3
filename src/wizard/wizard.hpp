#pragma once

// The full-screen interactive mode; returns the process exit status.
int runWizard();
