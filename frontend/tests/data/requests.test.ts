import { describe, expect, it } from "vitest";
import { StartActionBody } from "../../src/contract/records";
import { cut_text, start_action_body } from "../../src/data/requests";

describe("cut_text", () => {
  it.each([
    ["short text stays", "abc", 5, "abc"],
    ["exactly the limit stays", "abcde", 5, "abcde"],
    ["a longer one ends with an ellipsis", "abcdefgh", 5, "abcd…"],
    ["never splits a surrogate pair", "abc😀😀", 5, "abc…"],
    ["never splits a combined character", "abe\u0301\u0301xyz", 5, "ab…"],
    ["never splits a joined emoji", `a${"👩‍👩‍👧"}bcdefghijk`, 9, "a…"],
  ])("%s", (_what, text, limit, expected) => {
    const cut = cut_text(text, limit);
    expect(cut).toBe(expected);
    expect(cut.length).toBeLessThanOrEqual(limit);
  });
});

describe("start_action_body", () => {
  it("keeps every field within the actions.start record", () => {
    const body = start_action_body({
      id: `make_private:${"x".repeat(250)}`,
      kind: "k".repeat(60),
      title: `Remove ${"é".repeat(300)}`,
      delta: 140.6,
    });
    expect(StartActionBody.safeParse(body).success).toBe(true);
    expect(body.title).toHaveLength(200);
    expect(body.estimatedDelta).toBe(100);
  });

  it("sends an ordinary fix as it is", () => {
    expect(start_action_body({ id: "remove:1", kind: "remove", title: "Remove x", delta: 7 })).toEqual({
      fixId: "remove:1",
      kind: "remove",
      title: "Remove x",
      estimatedDelta: 7,
    });
  });
});
