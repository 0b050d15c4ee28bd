// The host injects this bridge before the page's own scripts; it is the
// page's only door to the native side.
interface LomarinBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

interface Window {
  __LOMARIN__?: LomarinBridge;
}
