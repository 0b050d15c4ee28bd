/**
 * Runs changes to one record one after another. Two quick changes to the same record (two settings
 * toggles, two edits of one node) would otherwise both start from the same old record and the
 * second answer would undo the first; chained by the record's key, the second starts only after the
 * first has finished and sees what it saved. Changes to different records still run side by side.
 */
const chains = new Map<string, Promise<unknown>>();

export function serialised<T>(key: string, work: () => Promise<T>): Promise<T> {
  const before = chains.get(key) ?? Promise.resolve();
  const run = before.then(work, work);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(key, tail);
  void tail.then(() => {
    if (chains.get(key) === tail) chains.delete(key);
  });
  return run;
}
