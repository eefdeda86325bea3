import { Input, Label, Select } from "../components/ui";
import { useJobs } from "../lib/queries";

export function JobPicker({ value, onChange, label = "Job" }: { value: string; onChange: (id: string) => void; label?: string }) {
  const jobs = useJobs();
  const known = !!jobs.data?.some((j) => j.job_id === value);
  return (
    <div className="flex flex-col gap-2">
      <Label>{label}</Label>
      <Select aria-label={label} value={known ? value : ""} onChange={(e) => onChange(e.target.value)}>
        <option value="">Select a job...</option>
        {(jobs.data ?? []).map((j) => (
          <option key={j.job_id} value={j.job_id}>
            {`${j.url} (${j.status}) - ${j.job_id.slice(0, 8)}...`}
            {j.label ? ` [${j.label}]` : ""}
          </option>
        ))}
      </Select>
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-xs text-muted-foreground">or enter manually</span>
        <Input placeholder="Paste job ID" value={known ? "" : value} onChange={(e) => onChange(e.target.value)} />
      </div>
    </div>
  );
}
