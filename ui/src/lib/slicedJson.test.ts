import { parseJsonInSlices } from "./slicedJson";

const immediately = () => Promise.resolve();

describe("parseJsonInSlices", () => {
  const big = JSON.stringify({
    locations: Array.from({ length: 50 }, (_, i) => ({ path: `/p/${i}`, name: `n"${i}]`, size: i, tags: [i, { x: "}{" }] })),
    parentMap: Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`/p/${i}/c`, `/p/${i}`])),
    empty: [],
    none: {},
    flag: true,
    text: "a,b:c\\\"[{",
  });

  it.each([
    ["a large answer in small pieces", big, 8],
    ["the same in larger pieces", big, 300],
    ["spaces everywhere", ` { "a" : [ 1 , 2 , [ 3 ] ] ,\n "b" : { "c" : "d" , "e" : null } , "f" : [ ] } `, 4],
    ["escaped quotes and backslashes in keys and values", '{"k\\"":["\\\\",  "\\"]", "x"],"\\u0041":{"\\"":1}}', 3],
    ["a top level that is not an object", JSON.stringify(Array.from({ length: 30 }, (_, i) => i)), 4],
    ["a duplicate key: the last one wins", '{"a":[1,2,3,4,5,6],"a":[7,8,9,10,11]}', 4],
    ["unicode text", JSON.stringify({ s: ["é", "𝄞", "日本語"], t: "ü".repeat(40) }), 5],
  ])("gives what JSON.parse gives: %s", async (_, text, slice) => {
    await expect(parseJsonInSlices(text, slice, immediately)).resolves.toStrictEqual(JSON.parse(text));
  });

  it("keeps a __proto__ member an own property", async () => {
    const text = '{"__proto__":{"polluted":1},"o":{"__proto__":[1,2,3,4,5,6,7,8]}}';
    const value = (await parseJsonInSlices(text, 4, immediately)) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(["__proto__", "o"]);
    expect(Object.getOwnPropertyDescriptor(value.o, "__proto__")?.value).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("works in several tasks on a large text", async () => {
    let pauses = 0;
    const value = await parseJsonInSlices(big, 200, () => {
      pauses += 1;
      return Promise.resolve();
    });
    expect(value).toStrictEqual(JSON.parse(big));
    expect(pauses).toBeGreaterThan(10);
  });

  it.each([
    '{"a":[1,2],}',
    '{,"a":1}',
    '{"a" "b":1}',
    '{"a"x:1}',
    '{"a":[1,2}',
    '{"a":[1,2]]',
    '{"a":1} x',
    '{"a":[1 2, 3, 4, 5]}',
    '{"a":[1,2,3,4,5,]}',
    '{"a":{"b":1,"c"}}',
    '{"a":1',
    '{"a":"unterminated}',
    '{"a":[1,2,3,4,5,6]:1}',
    '{1:[1,2,3,4,5,6]}',
  ])("rejects %s as JSON.parse does", async (text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    await expect(parseJsonInSlices(text, 2, immediately)).rejects.toThrow(SyntaxError);
  });
});
