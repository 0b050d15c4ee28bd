import { describe, expect, it, vi } from "vitest";
import { load_estimator, rate_with, type Estimator } from "../../src/signin/rating";

function fake(score: number, warning: string | null = null, suggestions: string[] = []) {
  const check = vi.fn(() => ({ score, feedback: { warning, suggestions } }));
  return { estimator: { check } as Estimator, check };
}

describe("rate_password rules", () => {
  it("an empty password is the empty rating", () => {
    expect(rate_with(fake(4).estimator, "", "a@b.co")).toEqual({ score: 0, label: "", accepted: false, advice: "" });
  });

  it("11 characters rate at most Weak and ask for 12, however strong they look", () => {
    const rating = rate_with(fake(4).estimator, "Zq!8#kLm2@x", "a@b.co");
    expect(rating).toEqual({ score: 1, label: "Weak", accepted: false, advice: "Use at least 12 characters." });
  });

  it.each([
    [3, "warning", [], { accepted: true, label: "Strong", advice: "" }],
    [
      2,
      "This is similar to a commonly used password.",
      ["Add more words."],
      { accepted: false, label: "Fair", advice: "This is similar to a commonly used password." },
    ],
    [2, null, ["Add more words."], { accepted: false, label: "Fair", advice: "Add more words." }],
    [1, null, [], { accepted: false, label: "Weak", advice: "Add a few more uncommon words." }],
  ])("score %i gives the right label and advice", (score, warning, suggestions, expected) => {
    expect(
      rate_with(fake(score, warning as string | null, suggestions as string[]).estimator, "twelve chars!", "a@b.co"),
    ).toMatchObject(expected);
  });

  it("rates only the first 128 characters with the address, its local part and the product name as user inputs", () => {
    const { estimator, check } = fake(4);
    const long = "x".repeat(200);
    rate_with(estimator, long, "  Ana.Smith@Example.COM ");
    expect(check).toHaveBeenCalledWith("x".repeat(128), ["ana.smith@example.com", "ana.smith", "lomarin"]);
  });

  it("with the real estimator, a password built on the address's local part rates low", async () => {
    const estimator = await load_estimator();
    const own = rate_with(estimator, "marcusvelder1", "marcusvelder@example.com");
    const other = rate_with(estimator, "marcusvelder1", "jo@example.com");
    expect(own.accepted).toBe(false);
    expect(own.score).toBeLessThan(other.score);
  });
});
