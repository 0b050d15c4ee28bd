// The page's content-security policy: no inline script or style, no request to a
// web address, "data:" images allowed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { withApp } from "./harness/app.mjs";

// A loopback web server that records every request it receives.
async function recordingServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "text/plain", "access-control-allow-origin": "*" });
    res.end("reached");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

const ONE_PIXEL_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

test("inline script and style are refused, data: images are shown, web requests never leave", async () => {
  const web = await recordingServer();
  try {
    // The server answers when asked directly.
    assert.equal(await (await fetch(`${web.origin}/direct`)).text(), "reached");
    web.requests.length = 0;

    await withApp({}, async (app) => {
      await app.pageReady();
      const result = await app.session.executeAsync(
        `const [origin, png, done] = arguments;
         const violations = [];
         document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective || e.violatedDirective));
         window.__e2eInline = false;
         const script = document.createElement("script");
         script.textContent = "window.__e2eInline = true;";
         document.body.appendChild(script);

         const styled = document.createElement("div");
         styled.setAttribute("style", "color: rgb(1, 2, 3)");
         document.body.appendChild(styled);
         const styleTag = document.createElement("style");
         styleTag.textContent = "#e2e-tagged { color: rgb(4, 5, 6); }";
         document.head.appendChild(styleTag);
         const tagged = document.createElement("div");
         tagged.id = "e2e-tagged";
         document.body.appendChild(tagged);

         const outcomes = {};
         const fetched = fetch(origin + "/from-page").then((r) => "answered " + r.status, (e) => "refused");
         const beacon = new Promise((resolve) => {
           const img = new Image();
           img.onload = () => resolve("loaded");
           img.onerror = () => resolve("refused");
           img.src = origin + "/image.png";
         });
         const dataImage = new Promise((resolve) => {
           const img = new Image();
           img.onload = () => resolve(img.naturalWidth + "x" + img.naturalHeight);
           img.onerror = () => resolve("refused");
           img.src = png;
         });
         Promise.all([fetched, beacon, dataImage]).then(([f, b, d]) => {
           setTimeout(() => done({
             inlineRan: window.__e2eInline,
             styleAttribute: getComputedStyle(styled).color,
             styleElement: getComputedStyle(tagged).color,
             fetched: f,
             webImage: b,
             dataImage: d,
             violations,
           }), 300);
         });`,
        web.origin,
        ONE_PIXEL_PNG,
      );
      assert.equal(result.inlineRan, false, "an inline script ran");
      assert.notEqual(result.styleAttribute, "rgb(1, 2, 3)", "an inline style attribute applied");
      assert.notEqual(result.styleElement, "rgb(4, 5, 6)", "an inline style element applied");
      assert.equal(result.fetched, "refused");
      assert.equal(result.webImage, "refused");
      assert.equal(result.dataImage, "1x1");
      assert.ok(result.violations.some((d) => d.startsWith("script-src")), JSON.stringify(result.violations));
      assert.ok(result.violations.some((d) => d.startsWith("connect-src")), JSON.stringify(result.violations));
    });
    assert.deepEqual(web.requests, [], "the page reached a web address");
  } finally {
    await web.close();
  }
});
