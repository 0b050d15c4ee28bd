/**
 * Resolves in a task of its own, after whatever the page's thread has queued (input, drawing), so
 * that a long chain of work on one reply is cut into tasks the page can breathe between. A message
 * to itself rather than a zero timer, which browsers stretch to 4 ms once timers nest.
 */
export function next_task(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
