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
