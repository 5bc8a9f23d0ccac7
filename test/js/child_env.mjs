// @ts-check
// The environment of every child process a test starts. `node --test` on a colour terminal hands its test files
// FORCE_COLOR=1, and the children they start inherit it: Node.js then prints in colour what console.log inspects
// (`initKeygen \x1B[33m64\x1B[39m` for `initKeygen 64`), and a test that reads a child's output would pass or fail
// by whether it was run in a terminal. FORCE_COLOR=0 turns colour off in Node.js whatever the terminal, TERM or
// NO_COLOR say (NO_COLOR alone gives way to a FORCE_COLOR that asks for colour); NO_COLOR=1 tells the other
// programs that read it (npm).

/**
 * `env` (this process's by default) with colour turned off.
 * @param {NodeJS.ProcessEnv} [env]
 * @returns {NodeJS.ProcessEnv}
 */
export function plainEnv(env = process.env) {
  return { ...env, FORCE_COLOR: '0', NO_COLOR: '1' };
}
