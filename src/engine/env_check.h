// The worker's boot environment step: whether this update re-seals the environment, and the re-seal.
#pragma once

// 1 when the environment and its backup must be re-sealed for the package that passed the gate, else 0.
int UPDATE_EnvNeedUpdate();
// Re-seals both copies on the device for the package's area size. 0, or non-zero on failure.
int UPDATE_RewriteEnv();
