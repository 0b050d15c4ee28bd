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
  it("cuts a title naming a long label to the record's 200 characters", () => {
    const body = start_action_body({
      id: "make_private:1",
      kind: "make_private",
      title: `Hide ${"é".repeat(300)}`,
      delta: 12,
    });
    expect(StartActionBody.safeParse(body).success).toBe(true);
    expect(body.title).toHaveLength(200);
    expect(body.title.startsWith("Hide ééé")).toBe(true);
  });

  it("sends an ordinary fix as it is", () => {
    expect(start_action_body({ id: "remove_profile:1", kind: "remove_profile", title: "Remove x", delta: 7 })).toEqual({
      fixId: "remove_profile:1",
      kind: "remove_profile",
      title: "Remove x",
      estimatedDelta: 7,
    });
  });
});
