import { render, screen } from "@testing-library/react";
import { progressPercent, ScanProgress, type ScanProgressProps } from "./ScanProgress";

const base: ScanProgressProps = {
  status: "scanning",
  currentPath: null,
  totalSizeFound: 0,
  itemCount: 0,
  sizesCalculated: 0,
};

describe("ScanProgress", () => {
  it.each([
    [{ itemCount: 0 }, "Found 0.00 B across 0 items"],
    [{ itemCount: 1, totalSizeFound: 1536 }, "Found 1.50 KB across 1 item"],
    [{ itemCount: 2, totalSizeFound: 1024 ** 3 }, "Found 1.00 GB across 2 items"],
  ])("summary line for %o", (props, text) => {
    const { container } = render(<ScanProgress {...base} {...props} />);
    expect(container.querySelector("p")).toHaveTextContent(text);
    expect(container.querySelectorAll("strong")).toHaveLength(2);
  });

  it.each<[Partial<ScanProgressProps>, string]>([
    [{ status: "idle" }, "Discovering cache files..."],
    [{ status: "sizing", itemCount: 0 }, "Calculating sizes..."],
  ])("never reads 0 of 0: %o", (props, text) => {
    const { container } = render(<ScanProgress {...base} {...props} />);
    expect(container).not.toHaveTextContent("0 of 0");
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("shows the search path only while discovering", () => {
    const { rerender } = render(<ScanProgress {...base} currentPath="/home/u/.cache" />);
    expect(screen.getByText("Discovering cache files...")).toBeInTheDocument();
    expect(screen.getByText("Searching: /home/u/.cache")).toHaveClass("truncate");
    rerender(<ScanProgress {...base} status="sizing" currentPath="/home/u/.cache" itemCount={3} sizesCalculated={1} />);
    expect(screen.getByText("Calculating sizes... 1 of 3")).toBeInTheDocument();
    expect(screen.queryByText(/Searching:/)).not.toBeInTheDocument();
  });

  it("exposes an accessible progress bar whose fill follows the rounded percentage", () => {
    render(<ScanProgress {...base} status="sizing" itemCount={8} sizesCalculated={1} />);
    const bar = screen.getByRole("progressbar", { name: "Scan progress" });
    expect(bar).toHaveAttribute("aria-valuemin", "0");
    expect(bar).toHaveAttribute("aria-valuemax", "8");
    expect(bar).toHaveAttribute("aria-valuenow", "1");
    const fill = bar.firstElementChild as HTMLElement;
    expect(fill.style.width).toBe("13%");
    expect(fill).toHaveClass("duration-300");
  });

  it.each([
    [0, 0, 0],
    [1, 8, 13], // 12.5 rounds up
    [23, 40, 58], // 57.5 rounds up, though 23 / 40 * 100 falls just below it
    [29, 200, 15], // 14.5 likewise
    [1, 3, 33],
    [2, 3, 67],
    [5, 5, 100],
  ])("%d of %d is %d per cent", (done, count, percent) => {
    expect(progressPercent(done, count)).toBe(percent);
  });
});
