// Finders the real-program tests put in front of their page scripts, to drive the page
// the way a user does: by labels, button names, switch names and accessible names.
export const PAGE_HELPERS = `
  const byLabel = (text) => {
    const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === text);
    return label && document.getElementById(label.htmlFor);
  };
  const byButton = (text, within) =>
    [...(within ?? document).querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  const bySwitch = (text) => [...document.querySelectorAll("[role=switch]")].find(
    (s) => document.getElementById(s.getAttribute("aria-labelledby"))?.textContent.trim() === text);
  const byName = (name) => document.querySelector('[aria-label="' + CSS.escape(name) + '"]');
`;

const WAIT_MS = 30_000;

/** Waits until `script` returns true in the page; on time-out, fails with what the page shows. */
export async function until(app, what, script, ...args) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    if (await app.session.execute(script, ...args)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const text = await app.session.execute("return document.body.innerText;");
  throw new Error(`timed out waiting for ${what}; the page shows:\n${text}`);
}

/** Waits until the page shows `text`. */
export const see = (app, text) =>
  until(app, `the text "${text}"`, "return document.body.innerText.includes(arguments[0]);", text);

/** Types `value` into the field labelled `label`, as React sees typing. */
export async function fill(app, label, value) {
  await until(app, `a field labelled "${label}"`, `${PAGE_HELPERS} return !!byLabel(arguments[0]);`, label);
  await app.session.execute(
    `${PAGE_HELPERS}
     const input = byLabel(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    label,
    value,
  );
}

/** Clicks the button named `name` (inside the element matching `scope`, when given) once it can be pressed. */
export async function click(app, name, scope = null) {
  const find = `${PAGE_HELPERS}
    const root = arguments[1] ? document.querySelector(arguments[1]) : document;
    const b = root && byButton(arguments[0], root);`;
  await until(
    app,
    `the button "${name}" to be enabled`,
    `${find} return !!b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && b.getAttribute("aria-busy") !== "true";`,
    name,
    scope,
  );
  await app.session.execute(`${find} b.click();`, name, scope);
}
